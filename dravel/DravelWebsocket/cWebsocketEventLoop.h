#pragma once
// The process's one websocket event loop: one thread runs every completion of every connection. The globals own
// it (made through the factory registerDravelNetwork installs); the connections share its core, so that one
// still held after the loop is gone touches no freed context and does nothing.

#include "dravel/globals/api/DravelWebsocket.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

// The I/O context with the teardown step it keeps protected: abandonPending destroys every queued and pending
// handler now, so that the strong references they hold to connections go with the loop, not with the context.
class cWebsocketLoopContext : public boost::asio::io_context
{
public:
    void abandonPending() { shutdown(); }
};

// What a connection needs of its loop, alive while any connection or the loop holds it.
class cWebsocketLoopCore
{
public:
    cWebsocketLoopContext fIoContext;
    boost::asio::ip::tcp::resolver fResolver{fIoContext}; // used on the loop thread only

    // Queues the job on the loop thread; a stopped loop drops it (it would never run, and holding a connection
    // in the context would keep both alive for ever).
    template <typename tJob> void post(tJob&& job)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fStopped)
            boost::asio::post(fIoContext, std::forward<tJob>(job));
    }
    void refusePosts()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fStopped = true;
    }

private:
    std::mutex fMutex;
    bool fStopped = false; // guarded by fMutex
};

class cWebsocketEventLoop final : public iWebsocketEventLoop
{
public:
    // Throws std::system_error "thread constructor failed: ..." when the thread cannot start.
    cWebsocketEventLoop();
    ~cWebsocketEventLoop() override;
    cWebsocketEventLoop(const cWebsocketEventLoop&) = delete;
    cWebsocketEventLoop& operator=(const cWebsocketEventLoop&) = delete;

    std::shared_ptr<iWebsocket> createConnection(std::string host, std::string port, std::string target) override;

private:
    std::shared_ptr<cWebsocketLoopCore> fCore;
    std::thread fThread;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> fWorkGuard;
};
