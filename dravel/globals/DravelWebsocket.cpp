#include "dravel/globals/DravelWebsocket.h"

#include "platform/common/LogUtils.h"

#include <mutex>
#include <stdexcept>

namespace {

std::mutex gFactoryMutex;
WebsocketEventLoopFactory gFactory; // guarded by gFactoryMutex

} // namespace

void setWebsocketEventLoopFactory(WebsocketEventLoopFactory factory)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory = std::move(factory);
}

std::unique_ptr<iWebsocketEventLoop> createWebsocketEventLoop()
{
    WebsocketEventLoopFactory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        factory = gFactory;
    }
    if (!factory)
        QIM_THROW(std::runtime_error("No websocket event loop factory is registered"));
    std::unique_ptr<iWebsocketEventLoop> loop = factory();
    if (!loop)
        QIM_THROW(std::runtime_error("the websocket event loop factory made no event loop"));
    return loop;
}
