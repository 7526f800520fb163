// Registration from another thread while the message thread ticks: once unregisterIdler has returned, the idler
// is never called again, so its owner may delete it.

#include "platform/PlugWrap/JUCE/cIdleHandler.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Counts the calls that arrive while its owner has not allowed them. Both members are atomic
// because the registering thread writes the flag while the ticking thread reads it.
class cFlaggedIdler : public iIdler
{
public:
    void idle() override
    {
        if (!fMayBeCalled.load())
            fLateCalls.fetch_add(1);
    }
    std::atomic<bool> fMayBeCalled{false};
    std::atomic<int> fLateCalls{0};
};

// Never fires, so the only ticks are the timerAction calls of the test's own thread.
class cNoTimer : public iIdleTimer
{};

TEST(IdleHandlerThreads, NoCallAfterUnregisterReturns)
{
    cIdleHandler::setTimerFactory([](double, void (*)()) { return std::make_unique<cNoTimer>(); });
    cFlaggedIdler resident;
    resident.fMayBeCalled = true;
    // Stays registered throughout, so the visitor's coming and going never empties the list.
    cIdleHandler::registerIdler(&resident, 16.0);

    cFlaggedIdler visitor;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i) {
            // Allowed before registering and forbidden only after unregisterIdler has returned, so
            // a counted call is one that really came too late.
            visitor.fMayBeCalled = true;
            cIdleHandler::registerIdler(&visitor, 16.0);
            cIdleHandler::unregisterIdler(&visitor);
            visitor.fMayBeCalled = false;
        }
        done = true;
    });
    while (!done)
        cIdleHandler::timerAction();
    other.join();

    cIdleHandler::unregisterIdler(&resident);
    cIdleHandler::setTimerFactory(nullptr);
    EXPECT_EQ(visitor.fLateCalls.load(), 0);
    EXPECT_EQ(resident.fLateCalls.load(), 0);
    // With the last idler gone, the timer is gone too.
    EXPECT_EQ(cIdleHandler::gTimer, nullptr);
}

} // namespace
