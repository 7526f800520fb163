// Sends from several threads while members join and leave: every message reaches the sender's own socket, in
// the order of its thread, and the member list follows the folder.
#include "platform/linux/BroadcastBus.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using QIM::cBroadcastBus;

TEST(BroadcastBusConcurrency, SendsFromManyThreadsWhileMembersComeAndGo)
{
    DravelTest::cTempDir dir;
    const QIM::sBroadcastBusPlace place{(dir / "bus").string(), geteuid()};
    constexpr int kThreads = 4, kPerThread = 100;

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> texts;  // guarded by lock
    std::vector<std::string> traces; // guarded by lock
    cBroadcastBus::sOptions options;
    options.place = place;
    options.onReceive = [&](const cBroadcastBus::sReceived& received) {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(received.datagram.text);
        arrived.notify_all();
    };
    options.trace = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        traces.push_back(line);
    };
    std::string failure;
    auto bus = cBroadcastBus::join(options, failure);
    ASSERT_TRUE(bus) << failure;

    std::atomic<bool> sendersDone{false};
    std::thread churn([&] {
        while (!sendersDone) {
            cBroadcastBus::sOptions quiet;
            quiet.place = place;
            std::string ignored;
            auto other = cBroadcastBus::join(quiet, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> senders;
    std::atomic<int> unsent{0};
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (bus->send(std::to_string(t) + ":" + std::to_string(i)) == 0)
                    ++unsent;
        });
    for (auto& sender : senders)
        sender.join();
    sendersDone = true;
    churn.join();
    EXPECT_EQ(unsent, 0);

    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] {
        return texts.size() >= kThreads * kPerThread;
    })) << texts.size();
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
        const int t = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_TRUE(traces.empty()) << traces.front();
}

} // namespace
