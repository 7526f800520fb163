#pragma once
// The websocket side as the framework globals see it: the process's one event loop, made on first use through
// a factory that the network layer registers at start-up.

#include <functional>
#include <memory>
#include <string>

// One connection on the loop; the caller polls its events.
class iWebsocket
{
public:
    virtual ~iWebsocket() = default;
};

// Runs every websocket connection of the process on its I/O thread; destroying it stops and joins the thread.
class iWebsocketEventLoop
{
public:
    virtual ~iWebsocketEventLoop() = default;
    virtual std::shared_ptr<iWebsocket> createConnection(std::string host, std::string port, std::string target) = 0;
};

using tWebsocketEventLoopFactory = std::function<std::unique_ptr<iWebsocketEventLoop>()>;
// An empty factory removes it.
void setWebsocketEventLoopFactory(tWebsocketEventLoopFactory factory);
// std::runtime_error when no factory is registered.
std::unique_ptr<iWebsocketEventLoop> createWebsocketEventLoop();
