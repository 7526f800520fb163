#pragma once
// The websocket side as the framework globals see it: the process's one event loop, made on first use through
// a factory that the network layer registers at start-up, and the connections it hands out.

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One connection on the loop. The caller queues messages and polls events; the network work runs on the loop's
// thread, so none of these waits for the network.
class iWebsocket
{
public:
    enum class cWebsocketEventType : int
    {
        Open = 0,
        Close = 1,
        Error = 2,
        Message = 3,
        MessageSent = 4,
        Unknown = 5
    };

    class cWebsocketEvent
    {
    public:
        cWebsocketEventType fType = cWebsocketEventType::Unknown;
        std::string fPayload; // any bytes
    };

    virtual void send(std::string message) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    // The oldest queued event, once; nothing when the queue is empty.
    virtual std::optional<cWebsocketEvent> pollEvent() = 0;
    virtual ~iWebsocket() = default;

    static std::string getWebsocketEventString(cWebsocketEventType type);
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
