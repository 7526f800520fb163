/*
 * Carries one connection from name lookup to closing through completions on the loop thread, and
 * exchanges messages and events with callers on other threads. open leads through onResolved,
 * onConnected and onHandshake; from then on one read is kept pending and onWritten drains fOutbox
 * message by message. Callers add messages with send and take results with pollEvent, both under
 * fMutex, while stream work is posted to the loop. Failed operations meet in handleError, which
 * marks the connection closed. The object must be owned by a shared_ptr, since its handlers are
 * built with shared_from_this.
 */
#include "dravel/DravelWebsocket/cWebsocket.h"

#include "dravel/DravelHTTP/BodyLimit.h"
#include "platform/common/LogUtils.h"

#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// The arguments are evaluated only when verbose tracing is on, so they must have no side effects
// the code relies on.
#define WEBSOCKET_TRACE(...)                                                                                           \
    do {                                                                                                               \
        if (gLogUtilsTraceVerbose)                                                                                     \
            QIM::trace(QIM::DEBUG, __VA_ARGS__);                                                                       \
    } while (false)

// Declares a local named scope, so it can stand only once in a block and cannot be the body of an
// unbraced if.
#define WEBSOCKET_SCOPE(text)                                                                                          \
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);                                                         \
    scope(text)

iWebsocket::cWebsocketEvent event(iWebsocket::cWebsocketEventType type, std::string payload)
{
    iWebsocket::cWebsocketEvent made;
    made.fType = type;
    made.fPayload = std::move(payload);
    return made;
}

} // namespace

// fCore is declared before fStream, so it is set when the stream asks for the context, and is
// released only after the stream is destroyed.
cWebsocket::cWebsocket(std::shared_ptr<cWebsocketLoopCore> core) : fCore(std::move(core)), fStream(fCore->fIoContext)
{
    WEBSOCKET_SCOPE("cWebsocket::cWebsocket(cWebsocketEventLoop &)");
}

cWebsocket::~cWebsocket()
{
    WEBSOCKET_SCOPE("virtual cWebsocket::~cWebsocket()");
}

void cWebsocket::send(std::string message)
{
    WEBSOCKET_SCOPE("virtual void cWebsocket::send(std::string)");
    WEBSOCKET_TRACE("Sending message %s", message.c_str());
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fOutbox.push_back(std::move(message));
    }
    // Posted without the mutex: the loop thread it wakes takes the mutex at once.
    flushMessage();
}

void cWebsocket::close()
{
    WEBSOCKET_SCOPE("virtual void cWebsocket::close()");
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Set before the job is posted, so an opening step that runs ahead of the job already
        // stops. If the handshake step has just passed its check, the job finds the connection
        // open and closes it normally.
        fClosing = true;
    }
    fCore->post([self = shared_from_this()] {
        // Beast ends a close of a stream not open yet at once and leaves the opening going on: the socket goes
        // instead, which ends a pending connect or handshake, and the chain's next step sees the flag.
        if (!self->isOpen()) {
            self->shutSocket();
            return;
        }
        // A successful close queues no event here, as handleError acts only on errors; the Close
        // event comes when a pending read or write ends with closed or aborted.
        self->fStream.async_close(websocket::close_reason(), [self](const beast::error_code& result) {
            WEBSOCKET_TRACE("async_close callback");
            self->handleError(result, "close");
        });
    });
}

bool cWebsocket::isOpen()
{
    WEBSOCKET_SCOPE("virtual bool cWebsocket::isOpen()");
    std::lock_guard<std::mutex> lock(fMutex);
    return fIsOpen;
}

std::optional<iWebsocket::cWebsocketEvent> cWebsocket::pollEvent()
{
    if (fEventCount.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(fMutex);
    // The count was read without the mutex, so another poller may have taken the last event in
    // between.
    if (fEvents.empty())
        return std::nullopt;
    std::optional<cWebsocketEvent> front(std::move(fEvents.front()));
    fEvents.pop_front();
    fEventCount.store(fEvents.size(), std::memory_order_relaxed);
    // Gives the bytes back to the budget that onRead checks, so regular polling keeps the
    // connection below the limit.
    fUnreadBytes -= front->fPayload.size();
    return front;
}

bool cWebsocket::stopOpening()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fClosing)
            return false;
    }
    WEBSOCKET_TRACE("closed while opening");
    shutSocket();
    return true;
}

void cWebsocket::shutSocket()
{
    // Errors are ignored because the socket may not be connected, or even open, yet. Closing it
    // makes pending operations complete with an error, which brings their handlers to an end.
    beast::error_code ignored;
    beast::get_lowest_layer(fStream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(fStream).socket().close(ignored);
}

void cWebsocket::open(std::string host, std::string port, std::string target)
{
    // host and port are copied into the handler because the handshake needs them again, two steps
    // later.
    fCore->fResolver.async_resolve(host, port, tcp::resolver::flags(),
                                   [self = shared_from_this(), host, port,
                                    target](const beast::error_code& result, const tcp::resolver::results_type& found) {
                                       self->onResolved(result, found, host, port, target);
                                   });
}

void cWebsocket::onResolved(const beast::error_code& result, const tcp::resolver::results_type& found,
                            const std::string& host, const std::string& port, const std::string& target)
{
    WEBSOCKET_TRACE("async_resolve callback");
    // stopOpening comes first: after a close, the error it caused in the pending step must not be
    // reported as a failure. The later steps keep the same order.
    if (stopOpening() || handleError(result, "async_resolve"))
        return;
    // The endpoints found are tried in turn until one accepts; the handler sees an error only when
    // none did.
    beast::get_lowest_layer(fStream).async_connect(
        found,
        [self = shared_from_this(), host, port, target](const beast::error_code& connected, const tcp::endpoint&) {
            self->onConnected(connected, host, port, target);
        });
}

void cWebsocket::onConnected(const beast::error_code& result, const std::string& host, const std::string& port,
                             const std::string& target)
{
    WEBSOCKET_TRACE("async_connect callback");
    if (stopOpening() || handleError(result, "async_connect"))
        return;
    // The port is written as given, the default one too.
    const std::string hostValue = host + ":" + port;
    fStream.async_handshake(hostValue, target, [self = shared_from_this()](const beast::error_code& handshake) {
        self->onHandshake(handshake);
    });
}

void cWebsocket::onHandshake(const beast::error_code& result)
{
    WEBSOCKET_TRACE("async_handshake callback");
    if (stopOpening() || handleError(result, "async_handshake"))
        return;
    // The connection must be marked open before the two calls below: onRead drops messages and
    // flushMessageImpl returns at once while it is not.
    setOpen();
    fStream.text(true);
    read();
    // Sends what was queued during the opening; the flushes posted by those sends found the
    // connection closed and left the messages in fOutbox.
    flushMessageImpl();
}

void cWebsocket::read()
{
    WEBSOCKET_SCOPE("void cWebsocket::read()");
    fStream.async_read(fReadBuffer, [self = shared_from_this()](const beast::error_code& result, size_t size) {
        self->onRead(result, size);
    });
}

void cWebsocket::onRead(const beast::error_code& result, size_t size)
{
    WEBSOCKET_TRACE("async_read handler entered");
    if (handleError(result, "async_read"))
        return;
    // A message that completes after setClosed is dropped, and with no new read started the chain
    // of reads ends.
    if (!isOpen())
        return;
    WEBSOCKET_TRACE("cWebsocket: message received of length %zu", size);
    bool overLimit = false;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Counts the new message together with the unread payloads. With 10 bytes left in the
        // budget, a message of 10 still fits and one of 11 ends the connection.
        overLimit = fUnreadBytes + fReadBuffer.size() > kMaxBodyInMemory;
    }
    if (overLimit) {
        // Nothing of it is kept: the peer is sending faster than the scripts read.
        fReadBuffer.consume(fReadBuffer.size());
        // Queued before setClosed so that the caller reads the reason first and the Close event
        // after it.
        pushEvent(event(cWebsocketEventType::Error,
                        "unread events larger than " + std::to_string(kMaxBodyInMemory) + " bytes"));
        setClosed();
        shutSocket();
        return;
    }
    pushEvent(event(cWebsocketEventType::Message, beast::buffers_to_string(fReadBuffer.data())));
    // Emptied only after the payload was copied out; otherwise the next read would append to this
    // message.
    fReadBuffer.consume(fReadBuffer.size());
    read();
}

void cWebsocket::flushMessage()
{
    WEBSOCKET_SCOPE("void cWebsocket::flushMessage()");
    // fIsWriting is checked inside the job, on the loop thread. While a write is in flight the job
    // does nothing, because Beast allows one write at a time and onWritten goes on to the next
    // message.
    fCore->post([self = shared_from_this()] {
        if (!self->fIsWriting)
            self->flushMessageImpl();
    });
}

void cWebsocket::flushMessageImpl()
{
    WEBSOCKET_SCOPE("void cWebsocket::flushMessageImpl()");
    // Checked before the lock is taken: isOpen locks fMutex itself, and a std::mutex cannot be
    // locked twice by one thread.
    if (!isOpen())
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    if (fOutbox.empty()) {
        WEBSOCKET_TRACE("fOutbox is empty");
        fIsWriting = false;
        return;
    }
    WEBSOCKET_TRACE("fOutbox has messages in it");
    fIsWriting = true;
    // Starting the write under the mutex cannot deadlock with onWritten, since Asio does not run a
    // handler inside the call that starts the operation.
    WEBSOCKET_TRACE("Sending message: %s", fOutbox.front().c_str());
    // The deque keeps the front string in place while later sends append behind it.
    fStream.async_write(
        boost::asio::buffer(fOutbox.front()),
        [self = shared_from_this()](const beast::error_code& result, size_t) { self->onWritten(result); });
}

void cWebsocket::onWritten(const beast::error_code& result)
{
    WEBSOCKET_TRACE("async_write callback");
    {
        // The write is over either way; setClosed left the message in place while it was in flight.
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fOutbox.empty())
            fOutbox.pop_front();
    }
    if (handleError(result, "async_write"))
        return;
    // With A and B queued, A's completion removes A, queues MessageSent with an empty payload and
    // then starts B.
    pushEvent(event(cWebsocketEventType::MessageSent, std::string()));
    flushMessageImpl();
}

void cWebsocket::setOpen()
{
    WEBSOCKET_SCOPE("void cWebsocket::setOpen()");
    std::lock_guard<std::mutex> lock(fMutex);
    fIsOpen = true;
    queueLocked(event(cWebsocketEventType::Open, "connection opened"));
}

void cWebsocket::setClosed()
{
    WEBSOCKET_SCOPE("void cWebsocket::setClosed()");
    std::lock_guard<std::mutex> lock(fMutex);
    // Makes closing happen once: when a read and a write both fail, the second finds the flag
    // cleared and queues no other Close. An opening that fails queues no Close either, as it was
    // never open.
    if (!fIsOpen)
        return;
    fIsOpen = false;
    queueLocked(event(cWebsocketEventType::Close, "connection closed"));
    // A message being written stays until its write completes: the write still reads its bytes.
    const size_t keep = fIsWriting && !fOutbox.empty() ? 1 : 0;
    fOutbox.erase(fOutbox.begin() + static_cast<std::ptrdiff_t>(keep), fOutbox.end());
}

bool cWebsocket::handleError(beast::error_code result, std::string_view context)
{
    WEBSOCKET_SCOPE("bool cWebsocket::handleError(beast::error_code, std::string_view)");
    // Copied because a string_view need not end in a zero, which %s requires.
    const std::string contextText(context);
    WEBSOCKET_TRACE("handleError context is %s", contextText.c_str());
    if (!result)
        return false;
    const bool aborted = result == boost::asio::error::operation_aborted;
    // An aborted operation or a finished closing handshake is the normal end: it gives a Close
    // event without an Error.
    if (aborted || result == websocket::error::closed) {
        WEBSOCKET_TRACE("WebSocket closing down gracefully (%s)", aborted ? "aborted" : "closed");
        setClosed();
        return true;
    }
    WEBSOCKET_TRACE("WebSocket error");
    pushEvent(
        event(cWebsocketEventType::Error, "Boost Beast error " + result.message() + " from context " + contextText));
    setClosed();
    return true;
}

void cWebsocket::pushEvent(cWebsocketEvent pushed)
{
    WEBSOCKET_TRACE("Pushing websocket event %s with payload %s", getWebsocketEventString(pushed.fType).c_str(),
                    pushed.fPayload.c_str());
    std::lock_guard<std::mutex> lock(fMutex);
    queueLocked(std::move(pushed));
}

void cWebsocket::queueLocked(cWebsocketEvent queued)
{
    fUnreadBytes += queued.fPayload.size();
    fEvents.push_back(std::move(queued));
    // Release pairs with the acquire load in pollEvent; a poller that still reads the old zero
    // finds the event on its next call.
    fEventCount.store(fEvents.size(), std::memory_order_release);
}
