// Drawer ids are process-wide: the process's first drawer has id 0, and an id is never given out again.

#include "dravel/AsyncDrawer/cAsyncDrawer.h"

#include <gtest/gtest.h>

namespace {

TEST(AsyncDrawerIds, FirstIsZeroAndNoneIsReused)
{
    {
        cAsyncDrawer first;
        EXPECT_EQ(first.id(), 0u);
    }
    cAsyncDrawer second;
    cAsyncDrawer third;
    EXPECT_EQ(second.id(), 1u);
    EXPECT_EQ(third.id(), 2u);
}

} // namespace
