/*
 * Drives all registered idlers from one shared timer. Registering installs the timer if there is
 * none, each tick goes through timerAction to idleAll, and removing the last idler takes the timer
 * away. One recursive mutex guards the list and the timer and stays locked while idlers run, so a
 * removal from another thread waits for the tick to finish.
 */
#include "platform/PlugWrap/JUCE/cIdleHandler.h"

#include "platform/PlugWrap/JUCE/cLoopIdleTimer.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <algorithm>

std::vector<iIdler*> cIdleHandler::gIdlers;
VemiThreads::Mutex cIdleHandler::gIdlersMutex;
std::unique_ptr<iIdleTimer> cIdleHandler::gTimer;
std::thread::id cIdleHandler::gThreadId;
double cIdleHandler::gIdleResolution = 0.0;

namespace {

// The outer lambda supplies the default factory, the inner one makes the timer.
QIM::cRegisteredFactory<tIdleTimerFactory> gTimerFactory([] {
    return tIdleTimerFactory([](double intervalMs, void (*tick)()) -> std::unique_ptr<iIdleTimer> {
        return std::make_unique<cLoopIdleTimer>(intervalMs, tick);
    });
});

} // namespace

void cIdleHandler::initIdleHandling(double intervalMs)
{
    QIM::cScopeTrace scope(gLogUtilsTraceInfo || gLogUtilsTraceVerbose, QIM::INFO);
    scope("%s", "static void cIdleHandler::initIdleHandling(double)");
    VemiThreads::MutexLock lock(gIdlersMutex);
    // The first interval wins: after a registration with 20 ms, one with 50 ms still gets ticks
    // every 20.
    if (gTimer)
        return;
    gTimer = gTimerFactory.call(intervalMs, &timerAction);
    gThreadId = std::this_thread::get_id();
    gIdleResolution = intervalMs;
}

void cIdleHandler::registerIdler(iIdler* idler, double intervalMs)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "registerIdler: %p, %g", static_cast<void*>(idler), intervalMs);
    VemiThreads::MutexLock lock(gIdlersMutex);
    // Locks the mutex a second time, which needs it to be recursive. The timer comes first, so the
    // list is unchanged if making it throws.
    initIdleHandling(intervalMs);
    gIdlers.push_back(idler);
}

void cIdleHandler::unregisterIdler(iIdler* idler)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "unregisterIdler: %p", static_cast<void*>(idler));
    // Declared outside the block so that the timer is destroyed after this function has given up
    // its lock.
    std::unique_ptr<iIdleTimer> removed;
    {
        VemiThreads::MutexLock lock(gIdlersMutex);
        const auto it = std::find(gIdlers.begin(), gIdlers.end(), idler);
        if (it != gIdlers.end())
            gIdlers.erase(it);
        if (gIdlers.empty())
            removed = std::move(gTimer);
    }
}

void cIdleHandler::idleAll()
{
    // An exception ends this tick, and the idlers after the one that threw wait for the next; it
    // does not reach the timer's caller.
    try {
        VemiThreads::MutexLock lock(gIdlersMutex);
        // An idler may register or unregister idlers from its own idle(): walk the list as the tick found it,
        // and skip an idler removed meanwhile, whose object may already be gone.
        const std::vector<iIdler*> idlers = gIdlers;
        // If A removes B, B is skipped in this tick; if A adds C, C is first called in the next.
        for (iIdler* idler : idlers) {
            if (std::find(gIdlers.begin(), gIdlers.end(), idler) != gIdlers.end())
                idler->idle();
        }
    } catch (...) {
        QIM::trace(QIM::ERROR, "idleAll unknown exception");
    }
}

void cIdleHandler::timerAction()
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s",
                   "pascal void rcMacEventLoopTimer::MacTimerAction(::EventLoopTimerRef /*theTimer*/, void* "
                   "theUserData)");
    idleAll();
}

void cIdleHandler::setTimerFactory(tIdleTimerFactory factory)
{
    // Takes effect when initIdleHandling next installs a timer.
    gTimerFactory.set(std::move(factory));
}
