/*
 * Checks which object the pool lends and when it constructs a new one. Handles are kept in a
 * vector, so clearing it gives the objects back, and raw pointers noted on the first loans show
 * which object comes out later. The constructors count their calls or throw on request, which
 * tells a reused object from a new one.
 */
#include "platform/common/cObjectPool.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct tCounted
{
    explicit tCounted(int& constructions) { ++constructions; }
    std::vector<int> fData;
};

struct tFailing
{
    explicit tFailing(bool fail)
    {
        if (fail)
            throw std::runtime_error("cannot open");
    }
};

TEST(ObjectPool, GrowsOnlyWhenNoObjectIsFreeAndLendsTheLowestIndexFirst)
{
    int constructions = 0;
    cObjectPool<tCounted> pool;
    EXPECT_EQ(pool.poolSize(), 0u);
    EXPECT_EQ(pool.currentlyTakenOut(), 0u);

    std::vector<cObjectPool<tCounted>::tHandle> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(pool.acquireOrCreate(constructions));
    std::vector<tCounted*> firstFour;
    for (auto& h : out)
        firstFour.push_back(h.get());
    EXPECT_EQ(std::set<tCounted*>(firstFour.begin(), firstFour.end()).size(), 4u);
    EXPECT_EQ(constructions, 4);
    EXPECT_EQ(pool.poolSize(), 4u);
    EXPECT_EQ(pool.currentlyTakenOut(), 4u);

    out[2]->fData = {7, 8};
    out.clear();
    EXPECT_EQ(pool.poolSize(), 4u);
    EXPECT_EQ(pool.currentlyTakenOut(), 0u);

    for (int i = 0; i < 3; ++i)
        out.push_back(pool.acquireOrCreate(constructions));
    EXPECT_EQ(constructions, 4);
    EXPECT_EQ(pool.currentlyTakenOut(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i].get(), firstFour[i]);
    EXPECT_EQ(out[2]->fData, (std::vector<int>{7, 8})); // handed out as its last user left it

    // After this, indices 1 and 3 are free, and the next loan must take 1.
    out[1].reset();
    auto again = pool.acquireOrCreate(constructions);
    EXPECT_EQ(again.get(), firstFour[1]);
    again.reset();
    out.clear();

    // Four objects are free, so of these five requests only the last constructs.
    for (int i = 0; i < 5; ++i)
        out.push_back(pool.acquireOrCreate(constructions));
    EXPECT_EQ(constructions, 5);
    EXPECT_EQ(pool.poolSize(), 5u);
    EXPECT_EQ(pool.currentlyTakenOut(), 5u);
}

TEST(ObjectPool, AFailedConstructionChangesNothing)
{
    cObjectPool<tFailing> pool;
    auto first = pool.acquireOrCreate(false);
    // The one object is out, so the pool has to construct; the throw must leave neither a new
    // entry nor a raised count of loans.
    EXPECT_THROW(pool.acquireOrCreate(true), std::runtime_error);
    EXPECT_EQ(pool.poolSize(), 1u);
    EXPECT_EQ(pool.currentlyTakenOut(), 1u);
    first.reset();
    // The pool is still usable: the free object is lent, the arguments are not used.
    auto second = pool.acquireOrCreate(true);
    EXPECT_EQ(pool.poolSize(), 1u);
}

} // namespace
