/*
 * Runs the I/O context on one thread and hands out connections that work on it. createConnection
 * builds a connection and posts its opening to that thread, so callers never wait for the network.
 * Construction and destruction follow a strict order, because connections share the core and may
 * outlive the loop.
 */
#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"

#include "dravel/DravelWebsocket/cWebsocket.h"
#include "platform/common/LogUtils.h"

#include <exception>
#include <system_error>
#include <utility>

namespace {

void runLoop(cWebsocketLoopCore& core)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "Starting WebSocket event loop");
    // Only resource exhaustion escapes a completion; the loop keeps serving the other connections.
    for (;;) {
        try {
            // Returns normally once the context is stopped. After an exception, run may simply be
            // called again without a restart, and goes on with the remaining handlers.
            core.fIoContext.run();
            break;
        } catch (const std::exception& e) {
            if (gLogUtilsTraceVerbose)
                QIM::trace(QIM::DEBUG, "WebSocket event loop caught: %s", e.what());
        }
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "WebSocket event loop has finished ");
}

} // namespace

cWebsocketEventLoop::cWebsocketEventLoop()
    : fCore(std::make_shared<cWebsocketLoopCore>()), fWorkGuard(boost::asio::make_work_guard(fCore->fIoContext))
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("cWebsocketEventLoop::cWebsocketEventLoop()");
    try {
        // The work guard already exists here; without it run would find no work and return at
        // once. The raw pointer is enough because the destructor joins the thread before fCore is
        // released.
        fThread = std::thread([core = fCore.get()] { runLoop(*core); });
    } catch (const std::system_error& e) {
        QIM_THROW(std::system_error(e.code(), "thread constructor failed"));
    }
}

cWebsocketEventLoop::~cWebsocketEventLoop()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("virtual cWebsocketEventLoop::~cWebsocketEventLoop()");
    // Posts are refused first: a job queued after abandonPending would hold a connection, which
    // holds the core and so the context with the job.
    fCore->refusePosts();
    fWorkGuard.reset();
    fCore->fIoContext.stop();
    if (fThread.joinable())
        fThread.join();
    // Only after the join, so that no handler is destroyed while the loop thread is still using
    // the context.
    fCore->fIoContext.abandonPending();
}

std::shared_ptr<iWebsocket> cWebsocketEventLoop::createConnection(std::string host, std::string port,
                                                                  std::string target)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("virtual std::shared_ptr<iWebsocket> cWebsocketEventLoop::createConnection(std::string, std::string, "
          "std::string)");
    // Returned before it is open; messages sent meanwhile wait in its outbox until the handshake
    // is done.
    auto connection = std::make_shared<cWebsocket>(fCore);
    fCore->post([connection, host = std::move(host), port = std::move(port), target = std::move(target)]() mutable {
        connection->open(std::move(host), std::move(port), std::move(target));
    });
    return connection;
}
