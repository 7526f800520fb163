// The window's draw-pass part on its own: the back buffer that follows the realised size, the repaint queue and
// the announced passes, and the draw rate.

#include "dravel/DravelGUI/cWindowDrawPass.h"

#include <climits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

double gNow = 0.0;
double clock()
{
    return gNow;
}

std::vector<int> flat(const std::vector<sdRect>& rects)
{
    std::vector<int> out;
    for (const sdRect& r : rects)
        out.insert(out.end(), {r.x, r.y, r.w, r.h});
    return out;
}

TEST(WindowDrawPass, TheBackBufferFollowsTheRealisedSize)
{
    cWindowDrawPass pass;
    // Without a size nothing can be queued.
    pass.queueRepaint(0, 0, 10, 10);
    EXPECT_TRUE(pass.queued().empty());

    pass.setRealizedSize(100, 50);
    EXPECT_TRUE(pass.resizeIfNeeded(true, false));
    EXPECT_EQ(pass.width(), 100);
    EXPECT_EQ(pass.backBuffer().GetWidth(), 200);
    EXPECT_TRUE(pass.isRetinaBuffer());
    EXPECT_EQ(flat(pass.queued()), (std::vector<int>{0, 0, 100, 50}));
    EXPECT_FALSE(pass.resizeIfNeeded(true, false));
    EXPECT_TRUE(pass.resizeIfNeeded(true, true));

    // A size no buffer can have keeps the last size and reports the failure until a size can be had.
    pass.setRealizedSize(INT_MAX, 2);
    EXPECT_FALSE(pass.resizeIfNeeded(true, false));
    EXPECT_TRUE(pass.backBufferFailed());
    EXPECT_EQ(pass.width(), 100);
    pass.setRealizedSize(30, 20);
    EXPECT_TRUE(pass.resizeIfNeeded(false, false));
    EXPECT_FALSE(pass.backBufferFailed());

    pass.release();
    EXPECT_EQ(pass.width(), 0);
    EXPECT_EQ(pass.backBuffer().GetWidth(), 0);
}

TEST(WindowDrawPass, QueuedRectanglesAreMergedAndAnnounced)
{
    cWindowDrawPass pass;
    pass.setRealizedSize(100, 100);
    pass.resizeIfNeeded(false, false);
    pass.announceQueued(20.0f);
    pass.announced().clear();

    pass.queueRepaint(-5, -5, 10, 10); // clipped to the window
    pass.queueRepaint(50, 50, 10, 10);
    pass.queueRepaint(55, 55, 10, 10); // overlaps the second
    pass.queueRepaint(5, 0, 5, 5);     // only touches the first
    EXPECT_EQ(flat(pass.queued()), (std::vector<int>{0, 0, 5, 5, 50, 50, 15, 15, 5, 0, 5, 5}));
    EXPECT_EQ(flat(pass.announceQueued(20.0f)), (std::vector<int>{0, 0, 5, 5, 50, 50, 15, 15, 5, 0, 5, 5}));
    EXPECT_TRUE(pass.queued().empty());

    // Above the limit the passes become their bounding box.
    pass.queueRepaint(90, 90, 5, 5);
    EXPECT_EQ(flat(pass.announceQueued(3.0f)), (std::vector<int>{0, 0, 95, 95}));

    // A paint inside the announced passes draws them; one outside draws itself.
    EXPECT_EQ(flat(pass.selectPasses({10, 10, 20, 20}, false)), (std::vector<int>{10, 10, 20, 20}));
    EXPECT_EQ(flat(pass.selectPasses({90, 90, 10, 10}, false)), (std::vector<int>{90, 90, 10, 10}));
    pass.repaintAll();
    EXPECT_TRUE(pass.announced().empty());
    EXPECT_EQ(flat(pass.queued()), (std::vector<int>{0, 0, 100, 100}));
}

TEST(WindowDrawPass, TheDrawRateIsReportedOncePerMeasuredSecond)
{
    cWindowDrawPass pass;
    pass.setDrawClock(&clock);
    gNow = 1000.0;
    EXPECT_EQ(pass.measureDrawRate(), std::nullopt); // opens the period
    gNow += 400.0;
    EXPECT_EQ(pass.measureDrawRate(), std::nullopt);
    gNow += 400.0;
    EXPECT_EQ(pass.measureDrawRate(), std::nullopt);
    gNow += 400.0;
    const std::optional<float> rate = pass.measureDrawRate();
    ASSERT_TRUE(rate.has_value());
    EXPECT_FLOAT_EQ(*rate, 2.5f);
    // The next paint opens a new period.
    gNow += 5000.0;
    EXPECT_EQ(pass.measureDrawRate(), std::nullopt);
    gNow += 1001.0;
    EXPECT_EQ(pass.measureDrawRate(), std::optional<float>(float(1 / 1.001)));
    pass.restartDrawRate();
    gNow += 2000.0;
    EXPECT_EQ(pass.measureDrawRate(), std::nullopt);
}

} // namespace
