// The message thread reboots the core again and again while an audio thread keeps processing through the proxy
// and a host thread keeps setting a parameter: no call may reach a core after it was released (the sanitizers
// watch), and every retired core is released once the calls have left.

#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "tests/platform/PlugWrap/JUCE/FakeCore.h"
#include "tests/support/FolderGlobals.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RebootWhileProcessing, RetiredCoresGoOnlyAfterTheCallsInsideThemReturned)
{
    DravelTest::cGlobalsRegistration registration(std::make_shared<DravelTest::cFolderGlobals>());
    DravelTest::cFakeCoreFactory cores;
    std::atomic<int> processCalls{0};
    cores.onProcess = [&](DravelTest::cFakeCore&) {
        // Long enough inside the core that reboots meet a running call.
        if (++processCalls % 8 == 0)
            std::this_thread::yield();
    };
    cPlugWrapRebootProxy proxy(nullptr);
    proxy.prepare(2, 2, 48000.0f, 64, false);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        float* channels[] = {left.data(), right.data()};
        const PlugWrap::cMidiEvent note{0, 0x90, 60, 100, 0};
        while (!stop.load()) {
            proxy.updateTransport(120.0f, 4, 4, true, 0.0, false);
            proxy.process(64, channels, 2, 2, 1, &note);
        }
    });
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i)
            proxy.setParam(0, static_cast<float>(i % 100) / 100.0f);
    });

    // Every reboot meets calls in flight: the first waits for the audio thread's first call, each next one for a
    // call into the core the last one made (a fast build ends 200 reboots before the audio thread starts otherwise).
    const auto callsAfter = [&](int calls) {
        while (processCalls.load() <= calls)
            std::this_thread::yield();
    };
    callsAfter(0);
    constexpr int kReboots = 200;
    while (cores.made.load() < kReboots + 1) {
        static_cast<DravelTest::cFakeCore*>(proxy.getCurrentPlug())
            ->host()
            ->reboot(cores.made.load() % 2 ? PlugWrap::eRebootKeepState : PlugWrap::eRebootFresh);
        proxy.guiIdle();
        callsAfter(processCalls.load());
    }
    stop.store(true);
    audio.join();
    host.join();

    for (int tick = 0; tick < 3; ++tick)
        proxy.guiIdle();
    EXPECT_FALSE(proxy.hasRetiredPlug());
    EXPECT_GT(processCalls.load(), kReboots);
    // Only the current core is left.
    EXPECT_EQ(cores.latest(), proxy.getCurrentPlug());
    for (int n = 1; n <= kReboots; ++n)
        EXPECT_FALSE(cores.isAlive(n)) << n;
}

} // namespace
