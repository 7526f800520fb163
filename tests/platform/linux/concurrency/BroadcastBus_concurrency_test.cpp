// Sends from several threads while members join and leave: every message reaches the sender's own socket, in
// the order of its thread, and the member list follows the folder. A member whose reader pauses loses nothing.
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

// What the members of a test received and traced, from their receive threads.
struct cRecord
{
    void receive(const cBroadcastBus::cReceived& received)
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(received.datagram.text);
        arrived.notify_all();
    }
    void trace(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        traces.push_back(line);
    }
    // Whether count texts arrived within 30 s; with the lock held after it.
    bool waitFor(std::unique_lock<std::mutex>& guard, size_t count)
    {
        return arrived.wait_for(guard, std::chrono::seconds(30), [&] { return texts.size() >= count; });
    }

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> texts;  // guarded by lock
    std::vector<std::string> traces; // guarded by lock
};

TEST(BroadcastBusConcurrency, SendsFromManyThreadsWhileMembersComeAndGo)
{
    DravelTest::cTempDir dir;
    const QIM::cBroadcastBusPlace place{(dir / "bus").string(), geteuid()};
    constexpr int kThreads = 4, kPerThread = 100;

    cRecord record;
    cBroadcastBus::cOptions options;
    options.place = place;
    options.onReceive = [&](const cBroadcastBus::cReceived& received) { record.receive(received); };
    options.trace = [&](const std::string& line) { record.trace(line); };
    std::string failure;
    auto bus = cBroadcastBus::join(options, failure);
    ASSERT_TRUE(bus) << failure;

    std::atomic<bool> sendersDone{false};
    std::thread churn([&] {
        while (!sendersDone) {
            cBroadcastBus::cOptions quiet;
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

    std::unique_lock<std::mutex> guard(record.lock);
    ASSERT_TRUE(record.waitFor(guard, kThreads * kPerThread)) << record.texts.size();
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : record.texts) {
        const int t = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_TRUE(record.traces.empty()) << record.traces.front();
}

TEST(BroadcastBusConcurrency, AMemberWhoseReaderPausesForAMomentLosesNothing)
{
    DravelTest::cTempDir dir;
    const QIM::cBroadcastBusPlace place{(dir / "bus").string(), geteuid()};
    constexpr int kMessages = 60; // several times the kernel's queue of a socket (net.unix.max_dgram_qlen)

    cRecord record;
    cBroadcastBus::cOptions slow;
    slow.place = place;
    slow.onReceive = [&](const cBroadcastBus::cReceived& received) {
        // Longer than a moment of a loaded machine: the sender must wait for room, not give up.
        if (received.datagram.text == "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        record.receive(received);
    };
    std::string failure;
    auto reader = cBroadcastBus::join(slow, failure);
    ASSERT_TRUE(reader) << failure;
    cBroadcastBus::cOptions sending;
    sending.place = place;
    sending.trace = [&](const std::string& line) { record.trace(line); };
    auto sender = cBroadcastBus::join(sending, failure);
    ASSERT_TRUE(sender) << failure;

    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(sender->send(std::to_string(i)), 2u) << i;

    std::unique_lock<std::mutex> guard(record.lock);
    ASSERT_TRUE(record.waitFor(guard, kMessages)) << record.texts.size();
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(record.texts[static_cast<size_t>(i)], std::to_string(i));
    EXPECT_TRUE(record.traces.empty()) << record.traces.front();
}

} // namespace
