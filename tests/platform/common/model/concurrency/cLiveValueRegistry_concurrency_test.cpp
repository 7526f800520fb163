// The registry of live published values under publishers and readers at once: a value published for the whole
// run is never refused, one never published is never accepted, and entries withdrawn and reused under the
// readers' scans never make a reader accept a value that is not live.

#include "platform/common/model/cLiveValueRegistry.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Model::cLiveValueRegistry;

TEST(LiveValueRegistryConcurrency, ReadersSeeOnlyLiveValuesWhileEntriesChurn)
{
    cLiveValueRegistry registry(16);
    int steady = 0;
    int never = 0;
    std::vector<int> churned(64);
    std::vector<float> floats(256);
    const uint64_t table[4] = {
        reinterpret_cast<uintptr_t>(floats.data()), reinterpret_cast<uintptr_t>(floats.data() + 128),
        reinterpret_cast<uintptr_t>(floats.data() + 128), reinterpret_cast<uintptr_t>(floats.data() + 256)};
    auto steadyPublication = registry.publishSlot(&steady);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&, p] {
            for (int round = 0; round < 20000; ++round) {
                auto slot = registry.publishSlot(&churned[(round * 2 + p) % churned.size()]);
                auto tablePublication = registry.publishChannelTable(table, sizeof table);
                if (!registry.isLiveChannelTable(table, sizeof table))
                    failures.fetch_add(1);
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (!registry.isLiveSlot(&steady) || registry.isLiveSlot(&never))
                    failures.fetch_add(1);
                // A reader holding the same table asks again through its mark.
                cLiveValueRegistry::cMark mark;
                if (registry.isLiveChannelTable(table, sizeof table, mark))
                    (void)registry.stillLive(mark);
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(registry.liveCount(), 1u);
    for (int& c : churned)
        EXPECT_FALSE(registry.isLiveSlot(&c));
}

} // namespace
