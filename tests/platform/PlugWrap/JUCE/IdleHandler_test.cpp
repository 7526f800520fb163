// The idle tick with a timer the tests fire by hand: interval and timer life, an idler that throws, idlers
// registered twice, and idlers that change the list from inside their own idle().

#include "platform/PlugWrap/JUCE/cIdleHandler.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The timers made so far; a timer is live while its object exists.
struct cTimerLog
{
    // One entry is added for each timer made, so comparing the whole vector also shows that a
    // registration made no new timer.
    std::vector<double> intervals;
    int live = 0;
    // The callback from the latest factory call. It stays set after that timer is destroyed.
    void (*tick)() = nullptr;
};

class cManualTimer : public iIdleTimer
{
public:
    explicit cManualTimer(cTimerLog& log) : fLog(log) { ++fLog.live; }
    ~cManualTimer() override { --fLog.live; }

private:
    cTimerLog& fLog;
};

class cIdler : public iIdler
{
public:
    explicit cIdler(std::vector<std::string>& calls, std::string name) : fCalls(calls), fName(std::move(name)) {}
    // The name is recorded before the action runs, so an idler that throws or removes itself still
    // shows up in the calls.
    void idle() override
    {
        fCalls.push_back(fName);
        if (fAction)
            fAction();
    }
    std::function<void()> fAction;

private:
    std::vector<std::string>& fCalls;
    std::string fName;
};

class IdleHandler : public testing::Test
{
protected:
    void SetUp() override
    {
        // The factory captures the fixture, so TearDown has to replace it before the fixture is
        // destroyed.
        cIdleHandler::setTimerFactory([this](double intervalMs, void (*tick)()) {
            fTimers.intervals.push_back(intervalMs);
            fTimers.tick = tick;
            return std::make_unique<cManualTimer>(fTimers);
        });
    }
    void TearDown() override
    {
        // The idler list is static and outlives a test. A leftover entry would point to a
        // destroyed local and be called by a later test's tick.
        EXPECT_TRUE(cIdleHandler::gIdlers.empty()) << "a test left idlers registered";
        EXPECT_EQ(fTimers.live, 0);
        cIdleHandler::setTimerFactory(nullptr);
    }
    void tick()
    {
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_NE(fTimers.tick, nullptr);
        fTimers.tick();
    }

    cTimerLog fTimers;
    std::vector<std::string> fCalls;
};

TEST_F(IdleHandler, TheFirstIntervalStaysUntilTheTimerIsRemoved)
{
    cIdler a(fCalls, "a");
    cIdler b(fCalls, "b");
    cIdleHandler::registerIdler(&a, 1000.0 / 60);
    // The timer from the first registration is still running, so this 33.3 ms request changes
    // neither the timer nor the resolution.
    cIdleHandler::registerIdler(&b, 1000.0 / 30);
    EXPECT_EQ(fTimers.intervals, std::vector<double>{1000.0 / 60});
    EXPECT_EQ(cIdleHandler::gIdleResolution, 1000.0 / 60);
    tick();
    EXPECT_EQ(fCalls, (std::vector<std::string>{"a", "b"}));

    cIdleHandler::unregisterIdler(&a);
    EXPECT_EQ(fTimers.live, 1);
    cIdleHandler::unregisterIdler(&b);
    EXPECT_EQ(fTimers.live, 0);
    EXPECT_EQ(cIdleHandler::gTimer, nullptr);

    // The list was empty and the timer gone, so this registration makes a second timer, now with
    // its own interval of 33.3 ms.
    cIdleHandler::registerIdler(&b, 1000.0 / 30);
    EXPECT_EQ(fTimers.intervals, (std::vector<double>{1000.0 / 60, 1000.0 / 30}));
    EXPECT_EQ(fTimers.live, 1);
    EXPECT_EQ(cIdleHandler::gIdleResolution, 1000.0 / 30);
    cIdleHandler::unregisterIdler(&b);
    cIdleHandler::unregisterIdler(&b); // absent: nothing
}

TEST_F(IdleHandler, AThrowingIdlerEndsOnlyTheCurrentTick)
{
    cIdler a(fCalls, "a");
    cIdler thrower(fCalls, "t");
    cIdler c(fCalls, "c");
    bool throwNow = true;
    thrower.fAction = [&] {
        // std::exchange clears the flag as it reads it: the first tick throws and the second runs
        // through to the last idler.
        if (std::exchange(throwNow, false))
            throw std::runtime_error("idle failed");
    };
    for (cIdler* idler : {&a, &thrower, &c})
        cIdleHandler::registerIdler(idler, 16.0);
    // The exception must be caught inside the tick. The idler after the throwing one is skipped
    // this time, but stays registered.
    tick();
    EXPECT_EQ(fCalls, (std::vector<std::string>{"a", "t"}));
    fCalls.clear();
    tick();
    EXPECT_EQ(fCalls, (std::vector<std::string>{"a", "t", "c"}));
    for (cIdler* idler : {&a, &thrower, &c})
        cIdleHandler::unregisterIdler(idler);
}

TEST_F(IdleHandler, AnIdlerRegisteredTwiceIsCalledTwiceAndRemovedTwice)
{
    cIdler a(fCalls, "a");
    cIdleHandler::registerIdler(&a, 16.0);
    cIdleHandler::registerIdler(&a, 16.0);
    tick();
    EXPECT_EQ(fCalls, (std::vector<std::string>{"a", "a"}));
    // One call removes one entry, so the other one keeps the timer alive.
    cIdleHandler::unregisterIdler(&a);
    EXPECT_EQ(fTimers.live, 1);
    fCalls.clear();
    tick();
    EXPECT_EQ(fCalls, std::vector<std::string>{"a"});
    cIdleHandler::unregisterIdler(&a);
    EXPECT_EQ(fTimers.live, 0);
}

TEST_F(IdleHandler, AnIdlerRemovedDuringTheTickIsNotCalled)
{
    // The first idler removes and deletes the second: calling it would touch freed memory.
    cIdler first(fCalls, "first");
    // Held by pointer so that it can be destroyed in the middle of a tick.
    auto second = std::make_unique<cIdler>(fCalls, "second");
    cIdler third(fCalls, "third");
    first.fAction = [&] {
        cIdleHandler::unregisterIdler(second.get());
        second.reset();
    };
    // Idlers are called in the order of registration, so the first one acts before the turn of the
    // second.
    cIdleHandler::registerIdler(&first, 16.0);
    cIdleHandler::registerIdler(second.get(), 16.0);
    cIdleHandler::registerIdler(&third, 16.0);
    tick();
    EXPECT_EQ(fCalls, (std::vector<std::string>{"first", "third"}));
    first.fAction = nullptr;
    cIdleHandler::unregisterIdler(&first);
    cIdleHandler::unregisterIdler(&third);
}

TEST_F(IdleHandler, IdlersAddedDuringTheTickWaitForTheNextAndTheLastRemovalMayComeFromInside)
{
    cIdler a(fCalls, "a");
    cIdler added(fCalls, "added");
    a.fAction = [&] {
        // The timer already runs at 16 ms, so the 50 ms asked for here are ignored.
        cIdleHandler::registerIdler(&added, 50.0);
        a.fAction = [&] {
            cIdleHandler::unregisterIdler(&added);
            cIdleHandler::unregisterIdler(&a); // the last one: the timer goes while it ticks
        };
    };
    cIdleHandler::registerIdler(&a, 16.0);
    tick();
    EXPECT_EQ(fCalls, std::vector<std::string>{"a"});
    fCalls.clear();
    tick();
    // The first idler removed the added one before its turn, so that one is never called, although
    // it was registered when this tick began.
    EXPECT_EQ(fCalls, std::vector<std::string>{"a"});
    EXPECT_EQ(fTimers.live, 0);
    EXPECT_EQ(fTimers.intervals, std::vector<double>{16.0});
}

} // namespace
