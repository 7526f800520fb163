// The object pool shared by threads: no object is out twice, and the pool waits for handles given back late.

#include "platform/common/cObjectPool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kMaxOut = 3;
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// At most kMaxOut threads hold a handle at once. Not std::counting_semaphore: libstdc++ 12's can lose a wake-up
// under contention and leave a thread asleep for ever.
class cSlots
{
public:
    void acquire()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fFree.wait(lock, [this] { return fCount > 0; });
        --fCount;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            ++fCount;
        }
        fFree.notify_one();
    }

private:
    std::mutex fMutex;
    std::condition_variable fFree;
    int fCount = kMaxOut;
};

struct tProbe
{
    explicit tProbe(std::atomic<int>& constructions) { constructions.fetch_add(1); }
    std::atomic<bool> fInUse{false};
    int fUses = 0; // touched only by the holder of the handle
};

TEST(ObjectPoolConcurrency, NeverMoreObjectsThanWereOutAtOnceAndNoObjectIsShared)
{
    std::atomic<int> constructions{0};
    std::atomic<int> shared{0};
    cSlots slots;
    {
        cObjectPool<tProbe> pool;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    slots.acquire();
                    {
                        auto h = pool.acquireOrCreate(constructions);
                        if (h->fInUse.exchange(true))
                            shared.fetch_add(1);
                        ++h->fUses;
                        if (i % 7 == 0)
                            std::this_thread::yield();
                        h->fInUse.store(false);
                    }
                    slots.release();
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_LE(pool.poolSize(), static_cast<size_t>(kMaxOut));
        EXPECT_EQ(pool.currentlyTakenOut(), 0u);
    }
    EXPECT_LE(constructions.load(), kMaxOut);
    EXPECT_EQ(shared.load(), 0);
}

TEST(ObjectPoolConcurrency, DestructorWaitsForAHandleGivenBackOnAnotherThread)
{
    std::atomic<int> constructions{0};
    std::atomic<bool> returned{false};
    std::thread holder;
    {
        cObjectPool<tProbe> pool;
        auto h = pool.acquireOrCreate(constructions);
        holder = std::thread([&returned, h = std::move(h)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            returned.store(true);
            h.reset();
        });
    }
    EXPECT_TRUE(returned.load());
    holder.join();
}

} // namespace
