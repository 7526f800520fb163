#pragma once
// The websocket side as the framework globals see it: the process's one event loop, made on first use through
// a factory that the network layer registers at start-up, and the connections it hands out.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

    // Values outside the enumeration come from casts of stored or scripted numbers.
    static std::string getWebsocketEventString(cWebsocketEventType type)
    {
        switch (type) {
        case cWebsocketEventType::Open:
            return "Open";
        case cWebsocketEventType::Close:
            return "Close";
        case cWebsocketEventType::Error:
            return "Error";
        case cWebsocketEventType::Message:
            return "Message";
        case cWebsocketEventType::MessageSent:
            return "MessageSent";
        case cWebsocketEventType::Unknown:
            return "Unknown";
        }
        return "Unknown event type";
    }
};

// Runs every websocket connection of the process on its I/O thread; destroying it stops and joins the thread.
class iWebsocketEventLoop
{
public:
    virtual ~iWebsocketEventLoop() = default;
    virtual std::shared_ptr<iWebsocket> createConnection(std::string host, std::string port, std::string target) = 0;
};

using tWebsocketEventLoopFactory = std::function<std::unique_ptr<iWebsocketEventLoop>()>;

namespace DravelGlobalsSlots {
inline QIM::cRegisteredFactory<tWebsocketEventLoopFactory> gWebsocketEventLoop;
}

// An empty factory removes it.
inline void setWebsocketEventLoopFactory(tWebsocketEventLoopFactory factory)
{
    DravelGlobalsSlots::gWebsocketEventLoop.set(std::move(factory));
}

// std::runtime_error when no factory is registered.
inline std::unique_ptr<iWebsocketEventLoop> createWebsocketEventLoop()
{
    const tWebsocketEventLoopFactory factory = DravelGlobalsSlots::gWebsocketEventLoop.get();
    if (!factory)
        QIM_THROW(std::runtime_error("No websocket event loop factory is registered"));
    std::unique_ptr<iWebsocketEventLoop> loop = factory();
    if (!loop)
        QIM_THROW(std::runtime_error("the websocket event loop factory made no event loop"));
    return loop;
}
