#pragma once
// The process-wide idle tick: one repeating timer on the message loop that calls every registered idler in turn.
// The first registration installs the timer with its interval, the last removal takes it away again.

#include "platform/common/VemiThreads.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Anything called on every idle tick.
class iIdler
{
public:
    virtual void idle() = 0;
    virtual ~iIdler() = default;
};

// A repeating timer that calls its tick on the message thread until it is destroyed.
class iIdleTimer
{
public:
    virtual ~iIdleTimer() = default;
};

// Makes the timer for an interval in milliseconds; tests install one whose ticks they fire by hand.
using tIdleTimerFactory = std::function<std::unique_ptr<iIdleTimer>(double intervalMs, void (*tick)())>;

class cIdleHandler
{
public:
    static void initIdleHandling(double intervalMs);
    static void registerIdler(iIdler* idler, double intervalMs);
    // Removes the first occurrence; the last removal removes the timer.
    static void unregisterIdler(iIdler* idler);
    // Calls every idler registered when the tick starts and still registered when its turn comes.
    static void idleAll();
    // The timer's callback.
    static void timerAction();

    // An empty factory restores the message-loop timer (cLoopIdleTimer). Only while no timer is installed.
    static void setTimerFactory(tIdleTimerFactory factory);

    // Registration order, not owning; an idler may appear more than once. Guarded by gIdlersMutex.
    static std::vector<iIdler*> gIdlers;
    // Recursive, so that an idler may register and unregister from inside its own idle().
    static VemiThreads::Mutex gIdlersMutex;
    // The installed timer, none while no idler is registered. Guarded by gIdlersMutex.
    static std::unique_ptr<iIdleTimer> gTimer;
    // The thread that installed the timer (the message thread) and its interval in ms. Guarded by gIdlersMutex.
    static std::thread::id gThreadId;
    static double gIdleResolution;
};
