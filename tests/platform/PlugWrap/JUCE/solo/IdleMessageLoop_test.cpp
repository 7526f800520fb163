// The idle tick on JUCE's real message loop, headless: the message manager alone needs no display. The ticks
// must arrive on the message thread, and the timer must run at the exact period asked for. No timing is asserted:
// the loop runs until enough ticks came or a generous guard ends it.

#include "platform/PlugWrap/JUCE/cIdleHandler.h"
#include "platform/PlugWrap/JUCE/cLoopIdleTimer.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <sys/timerfd.h>

namespace {

class cCountingIdler : public iIdler
{
public:
    void idle() override
    {
        ++fCalls;
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread() ||
            std::this_thread::get_id() != fMessageThread)
            ++fOffThread;
    }
    std::thread::id fMessageThread = std::this_thread::get_id();
    int fCalls = 0;
    int fOffThread = 0;
};

TEST(IdleMessageLoop, TicksArriveOnTheMessageThreadAtTheExactPeriod)
{
    unsetenv("DISPLAY"); // as on a build machine
    juce::ScopedJuceInitialiser_GUI messageManager;
    cCountingIdler idler;
    cIdleHandler::registerIdler(&idler, 1000.0 / 60);

    auto* timer = dynamic_cast<cLoopIdleTimer*>(cIdleHandler::gTimer.get());
    ASSERT_NE(timer, nullptr);
    ASSERT_GE(timer->fd(), 0);
    itimerspec spec{};
    ASSERT_EQ(timerfd_gettime(timer->fd(), &spec), 0);
    EXPECT_EQ(spec.it_interval.tv_sec, 0);
    EXPECT_EQ(spec.it_interval.tv_nsec, 16667 * 1000);

    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (idler.fCalls < 5 && std::chrono::steady_clock::now() < guard)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    cIdleHandler::unregisterIdler(&idler);

    EXPECT_GE(idler.fCalls, 5);
    EXPECT_EQ(idler.fOffThread, 0);
    EXPECT_EQ(cIdleHandler::gTimer, nullptr);
}

} // namespace
