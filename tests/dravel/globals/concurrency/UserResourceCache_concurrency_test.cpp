// The user-resource cache used from many threads: one entry's first use loads once and counts once, and purges
// beside acquires leave the usage equal to what the entries hold.

#include "tests/dravel/globals/UserResourceFixture.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class UserResourceCacheConcurrency : public cUserResourceFixture
{};

TEST_F(UserResourceCacheConcurrency, EightThreadsAcquiringOneEntryLoadItOnceAndCountItOnce)
{
    gLoadDelayMs = 20; // keeps the first load open while the others arrive
    const auto entry = fGlobals->getUserResource(0, "app", "shared.png", true, "");
    std::vector<std::shared_ptr<iUserResourceBase>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = entry->acquire(false); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(gLoads.load(), 1);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 600);
    for (const auto& r : got)
        EXPECT_EQ(r, got.front());
}

TEST_F(UserResourceCacheConcurrency, PurgesBesideAcquiresKeepTheUsageEqualToTheEntriesSizes)
{
    fGlobals->setUserResourceCacheMaxUsage(3000);
    std::vector<std::shared_ptr<iSharedUserResource>> entries;
    for (int i = 0; i < 16; ++i)
        entries.push_back(fGlobals->getCachedUserResource("|||A@@@Fapp:e" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::thread purger([&] {
        while (!stop.load())
            fGlobals->purgeUserResourceCache(50);
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                fGlobals->tickUserResourceCache();
                const auto& entry = entries[(round * 5 + t) % entries.size()];
                entry->acquire(round % 7 == 0);
                if (round % 11 == 0)
                    entry->release();
            }
        });
    for (auto& u : users)
        u.join();
    stop = true;
    purger.join();
    int held = 0;
    for (const auto& entry : entries)
        held += entrySize(entry);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), held);
}

} // namespace
