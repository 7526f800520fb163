// The download statistics on a clock the tests set: the byte total, the ring of twelve speed samples, the empty
// first sample, the refresh sample of a stall and the reset.

#include "tests/dravel/DravelDownload/DownloadFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class DownloadStatistics : public ::testing::Test
{
protected:
    // One update of bytes at the clock's time t.
    void at(time_t t, int64_t bytes)
    {
        fClock->fNow = t;
        fManager.OnUpdateDownloadCounter(bytes);
    }
    std::pair<unsigned long long, unsigned int> stats()
    {
        unsigned long long total = 0;
        unsigned int speed = 0;
        fManager.GetDownloadStats(total, speed);
        return {total, speed};
    }

    std::shared_ptr<cFakeClock> fClock = std::make_shared<cFakeClock>();
    cDownloadManager fManager{"", fClock};
};

TEST_F(DownloadStatistics, TheFirstSampleIsEmpty)
{
    at(1000, 5000);
    EXPECT_EQ(stats(), std::make_pair(5000ull, 0u));
    at(1001, 1000);
    at(1002, 1047);
    // 1023.5, rounded half up.
    EXPECT_EQ(stats(), std::make_pair(7047ull, 1024u));
}

TEST_F(DownloadStatistics, UpdatesWithinASecondOnlyCount)
{
    at(1000, 1);
    at(1001, 300);
    at(1001, 300);
    at(1002, 500);
    EXPECT_EQ(stats(), std::make_pair(1101ull, 550u)); // samples of 300 and 800 bytes per second
    // A sample after a gap is averaged over its seconds.
    at(1006, 2400);
    EXPECT_EQ(stats(), std::make_pair(3501ull, 567u)); // 300, 800 and 2400 / 4
}

TEST_F(DownloadStatistics, TheThirteenthSampleOverwritesTheFirst)
{
    at(1000, 0);
    at(1001, 13000);
    for (time_t t = 1002; t <= 1012; ++t)
        at(t, 1000);
    EXPECT_EQ(stats().second, 2000u); // 13000 and eleven of 1000
    at(1013, 1000);
    EXPECT_EQ(stats().second, 1000u);
}

TEST_F(DownloadStatistics, AStallGetsItsSampleAfterTwoSeconds)
{
    at(1000, 0);
    at(1001, 4000);
    fClock->fNow = 1002;
    EXPECT_EQ(stats().second, 4000u);
    fClock->fNow = 1003;
    EXPECT_EQ(stats().second, 2000u); // 4000 and a sample of 0 over two seconds
    EXPECT_EQ(stats().first, 4000u);
}

TEST_F(DownloadStatistics, ResetClearsTotalAndSpeed)
{
    at(1000, 0);
    at(1001, 4000);
    fManager.ResetDownloadStats();
    EXPECT_EQ(stats(), std::make_pair(0ull, 0u));
    at(1002, 600);
    EXPECT_EQ(stats(), std::make_pair(600ull, 0u)); // 600 - 4000 bytes since the last sample: below zero, not averaged
    at(1003, 700);
    EXPECT_EQ(stats(), std::make_pair(1300ull, 700u));
}

} // namespace
