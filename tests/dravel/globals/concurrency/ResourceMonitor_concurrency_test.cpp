// Threads that meet on the globals' one-per-name and one-per-process services: resource monitors by name and
// the websocket event loop.

#include "dravel/globals/api/iResourceMonitor.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/CountingWebsocketLoop.h"
#include "tests/support/GlobalsFixture.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class ConcurrentMonitors : public cGlobalsFixture
{
protected:
    static constexpr int kThreads = 8;

    // Runs body on kThreads threads released together.
    template <class tBody> static void together(tBody body)
    {
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                body(t);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
};

TEST_F(ConcurrentMonitors, EightThreadsAskingForOneNameGetOneMonitor)
{
    auto globals = getDravelGlobals();
    auto store = ModelStore_createInstance(100);
    std::vector<std::shared_ptr<iResourceMonitor>> got(kThreads);
    together([&](int t) { got[t] = real(globals).getResourceMonitor("shared", store, "RM.", {".wav"}); });
    ASSERT_NE(got.front(), nullptr);
    for (const auto& one : got)
        EXPECT_EQ(one, got.front());
}

// The loop is published to readers outside the mutex: one loop, and no reader sees it half-made.
TEST_F(ConcurrentMonitors, EightThreadsConnectingMakeOneLoop)
{
    cCountingWebsocketLoops loops;
    auto globals = getDravelGlobals();
    std::vector<std::shared_ptr<iWebsocket>> got(kThreads);
    together([&](int t) { got[t] = real(globals).createWebsocketConnection("localhost", "8080", "/"); });
    EXPECT_EQ(loops.loopsCreated(), 1);
    EXPECT_EQ(loops.connectionsCreated(), kThreads);
    for (const auto& one : got)
        EXPECT_NE(one, nullptr);
}

} // namespace
