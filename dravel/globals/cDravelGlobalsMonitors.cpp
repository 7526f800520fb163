// The globals' resource monitors and websocket connections.

#include "dravel/globals/cDravelGlobals.h"
#include "dravel/globals/cResourceMonitor.h"
#include "platform/common/LogUtils.h"

// Shares one monitor per name for as long as some caller holds it. The map keeps a weak reference,
// so the monitor goes with its last holder and a later call makes a new one. When a live monitor
// is found, the store, prefix and extensions passed in are ignored.
std::shared_ptr<iResourceMonitor> cDravelGlobals::getResourceMonitor(std::string name,
                                                                     const std::shared_ptr<Model::iStore>& store,
                                                                     const std::string& prefix,
                                                                     std::vector<std::string> extensions)
{
    // Held through the creation, so that two callers of one name never make two monitors.
    VemiThreads::MutexLock lock(fResourceMonitorMutex);
    std::weak_ptr<cResourceMonitor>& entry = fResourceMonitors[name];
    if (std::shared_ptr<cResourceMonitor> live = entry.lock())
        return live;
    const bool debugLogging =
        gLogUtilsTraceVerbose || resourceExists("user", "Settings/trace_resource_monitor.txt", false);
    auto monitor =
        std::make_shared<cResourceMonitor>(fResourceInstance, store, prefix, std::move(extensions), debugLogging);
    entry = monitor;
    return monitor;
}

std::shared_ptr<iWebsocket> cDravelGlobals::createWebsocketConnection(std::string host, std::string port,
                                                                      std::string target)
{
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished loop, and skips the mutex.
    iWebsocketEventLoop* loop = fWebsocketEventLoopReady.load(std::memory_order_acquire);
    if (loop == nullptr) {
        std::lock_guard<std::mutex> lock(fWebsocketMutex);
        // Tested again under the mutex, because another thread may have made the loop since the
        // load above.
        if (!fWebsocketEventLoop)
            fWebsocketEventLoop = createWebsocketEventLoop();
        loop = fWebsocketEventLoop.get();
        fWebsocketEventLoopReady.store(loop, std::memory_order_release);
    }
    return loop->createConnection(std::move(host), std::move(port), std::move(target));
}
