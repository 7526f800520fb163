// The getter's cache is process-wide, so these tests run in their own executable.

#include "dravel/lua/iDravelGlobals.h"
#include "tests/support/FolderGlobals.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Copies share the counter and the flag through the shared pointers, so a test can read the count
// and request a failure through its own object, whichever copy is called.
struct cCountingFactory
{
    pDravelGlobals operator()()
    {
        // Counted before the possible throw, so a failed call counts too.
        ++*made;
        if (*failNext) {
            *failNext = false;
            throw std::runtime_error("factory failed");
        }
        return std::make_shared<DravelTest::cFolderGlobals>();
    }
    std::shared_ptr<int> made = std::make_shared<int>(0);
    // Makes a single call fail: that call clears the flag before it throws.
    std::shared_ptr<bool> failNext = std::make_shared<bool>(false);
};

TEST(DravelGlobals, WithoutAFactoryTheGetterThrows)
{
    setDravelGlobalsFactory({});
    EXPECT_THROW(getDravelGlobals(), std::runtime_error);
}

TEST(DravelGlobals, OneObjectWhileHeldANewOneAfterwards)
{
    cCountingFactory factory;
    setDravelGlobalsFactory(factory);

    pDravelGlobals first = getDravelGlobals();
    EXPECT_EQ(first, getDravelGlobals());
    EXPECT_EQ(1, *factory.made);

    first->setRestarted(true);
    // Drops the test's only reference. The next call has to run the factory again, and the fresh
    // object no longer carries the restarted mark.
    first.reset();
    pDravelGlobals second = getDravelGlobals();
    EXPECT_EQ(2, *factory.made);
    EXPECT_FALSE(second->hasRestarted());

    // Here second stays held, so it is the flush and not a released reference that forces the
    // third object.
    flushDravelGlobals();
    pDravelGlobals third = getDravelGlobals();
    EXPECT_NE(second, third);
    EXPECT_EQ(third, getDravelGlobals());
    EXPECT_EQ(3, *factory.made);
    setDravelGlobalsFactory({});
}

TEST(DravelGlobals, AFailingFactoryLeavesTheCacheAlone)
{
    cCountingFactory factory;
    setDravelGlobalsFactory(factory);
    pDravelGlobals held = getDravelGlobals();
    flushDravelGlobals();

    *factory.failNext = true;
    EXPECT_THROW(getDravelGlobals(), std::runtime_error);
    pDravelGlobals next = getDravelGlobals();
    EXPECT_NE(held, next);
    // Three calls: the one for held, the one that threw and the one for next.
    EXPECT_EQ(3, *factory.made);
    setDravelGlobalsFactory({});
}

TEST(DravelGlobals, RegisteringAFactoryDropsTheCachedObject)
{
    auto a = std::make_shared<DravelTest::cFolderGlobals>();
    auto b = std::make_shared<DravelTest::cFolderGlobals>();
    {
        DravelTest::cGlobalsRegistration registration(a);
        EXPECT_EQ(a, getDravelGlobals());
    }
    // The registration has ended and left no factory, so the getter throws even though a is still
    // alive.
    EXPECT_THROW(getDravelGlobals(), std::runtime_error);
    DravelTest::cGlobalsRegistration registration(b);
    EXPECT_EQ(b, getDravelGlobals());
}

} // namespace
