// The point grid: cells of positions, the per-cell limit and its preference for opaque points, the circles it
// hands the bitmap, picking around a position among the drawn points, and the states in which the tables do not
// fit the points (no grid size yet, a size changed after adding, non-numbers).

#include "dravel/DravelSoundAnalysis/PointGridState.h"

#include "tests/support/GoldenPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr float kGridNaN = std::numeric_limits<float>::quiet_NaN();

struct cRecordedCircle
{
    float x, y;
    uint32_t color;
    uint32_t sampleIndex;
    uint8_t alpha;
};

// A map on 100 x 100 pixels: origin 0, 100 pixels per map unit, the space rectangle the whole map.
class PointGrid : public ::testing::Test
{
protected:
    PointGrid()
    {
        grid.initialize(10, 10);
        grid.fSpaceRect = sdRect{0, 0, 100, 100};
    }
    std::vector<cRecordedCircle> paint(sdRect clip = {0, 0, 100, 100}, float scale = 100.0f)
    {
        std::vector<cRecordedCircle> out;
        grid.paintCells(clip, 0.0f, 0.0f, scale, scale, 100.0f, 100.0f,
                        [&](float x, float y, const cGridPointsState::Point& p, uint8_t alpha) {
                            out.push_back({x, y, p.color, p.sampleIndex, alpha});
                        });
        return out;
    }
    cGridPointsState grid;
};

TEST_F(PointGrid, CellsOfPositions)
{
    struct
    {
        float x, y;
        int32_t cell;
    } cases[] = {{0.25f, 0.73f, 27}, {1.0f, 0.0f, 90},    {7.0f, 1.5f, 99},     {-0.5f, -3.0f, 0},
                 {0.0f, 0.999f, 9},  {kGridNaN, 0.5f, 5}, {0.5f, kGridNaN, 50}, {INFINITY, -INFINITY, 90}};
    for (const auto& c : cases) {
        grid.clearPoints();
        grid.addPoint(0, 0, c.x, c.y, 1.0f);
        EXPECT_EQ(grid.fPoints[0].cell, c.cell) << c.x << " " << c.y;
    }
}

TEST_F(PointGrid, LimitPerCellPrefersOpaquePointsAndScalesWithZoom)
{
    struct
    {
        int32_t limit;
        std::vector<float> opacities; // all in one cell, in the order added
        float scale;
        std::vector<uint32_t> drawn; // sample indexes in drawing order
    } cases[] = {
        {1, {0.1f, 1.0f}, 100.0f, {1}},
        {1, {1.0f, 0.1f, 0.1f, 0.1f}, 100.0f, {0, 1}},
        {2, {0.1f, 0.5f, 0.5f, 1.0f}, 100.0f, {3, 1}},
        // Twice the base scale along both axes lets four times the limit through.
        {1, {0.1f, 0.5f, 0.5f, 1.0f}, 200.0f, {3, 1, 2, 0}},
    };
    for (const auto& c : cases) {
        grid.initialize(10, c.limit);
        grid.clearPoints();
        for (size_t i = 0; i < c.opacities.size(); ++i)
            grid.addPoint(0x123456, uint32_t(i), 0.05f, 0.05f, c.opacities[i]);
        grid.setupForDrawing();
        std::vector<uint32_t> drawn;
        for (const cRecordedCircle& circle : paint({0, 0, 100, 100}, c.scale))
            drawn.push_back(circle.sampleIndex);
        EXPECT_EQ(drawn, c.drawn) << c.limit << " " << c.scale;
    }

    // L = 10 and 110 points: sqrt(101) + 9 of them.
    grid.initialize(10, 10);
    grid.clearPoints();
    for (uint32_t i = 0; i < 110; ++i)
        grid.addPoint(0, i, 0.55f, 0.55f, 1.0f);
    grid.setupForDrawing();
    EXPECT_EQ(paint().size(), 19u);
    EXPECT_EQ(grid.fDrawnCount[55], 19);
}

TEST_F(PointGrid, CirclesAtTheirPositionsWithColourAndAlpha)
{
    grid.addPoint(0xFF8040, 7, 0.25f, 0.73f, 1.0f);
    grid.addPoint(0x00FF00, 8, 1.5f, -0.2f, 0.1f); // clamped into a border cell, drawn where it is
    grid.setupForDrawing();
    std::vector<cRecordedCircle> circles = paint();
    ASSERT_EQ(circles.size(), 2u);
    std::sort(circles.begin(), circles.end(), [](auto& a, auto& b) { return a.sampleIndex < b.sampleIndex; });
    EXPECT_FLOAT_EQ(circles[0].x, 25.0f);
    EXPECT_FLOAT_EQ(circles[0].y, 73.0f);
    EXPECT_EQ(circles[0].color, 0xFF8040u);
    EXPECT_EQ(circles[0].alpha, 255);
    EXPECT_FLOAT_EQ(circles[1].x, 150.0f);
    EXPECT_FLOAT_EQ(circles[1].y, -20.0f);
    EXPECT_EQ(circles[1].alpha, 25);

    // A clip over the left half paints the left columns only.
    EXPECT_EQ(paint({0, 0, 40, 100}).size(), 1u);

    // The bitmap gets the same circles, screen-blended.
    sdBitmap bitmap;
    bitmap.Create(100, 100, 1);
    std::memset(bitmap._access_bits(), 0, 100 * 100 * 4);
    grid.draw(bitmap, sdRect{0, 0, 100, 100}, 0.0f, 0.0f, 100.0f, 100.0f, 3.0f, 100.0f, 100.0f);
    EXPECT_NE(bitmap._access_bits()[73 * 100 + 25] & 0xFFFFFFu, 0u);
    EXPECT_EQ(bitmap._access_bits()[10 * 100 + 10] & 0xFFFFFFu, 0u);
}

TEST_F(PointGrid, PickingAmongDrawnOpaquePointsInsideTheRectangle)
{
    grid.addPoint(0, 1, 0.52f, 0.52f, 1.0f);
    grid.addPoint(0, 2, 0.51f, 0.51f, 0.1f);
    grid.setupForDrawing();
    EXPECT_EQ(grid.getNearestStatePoint(0.51f, 0.51f, 0.0f), cGridPointsState::kNoPoint) << "before a paint";
    paint();
    struct
    {
        float minOpacity;
        uint32_t found;
    } cases[] = {{0.0f, 2}, {0.5f, 1}, {1.0f, cGridPointsState::kNoPoint}};
    for (const auto& c : cases)
        EXPECT_EQ(grid.getNearestStatePoint(0.51f, 0.51f, c.minOpacity), c.found) << c.minOpacity;

    // The rectangle's border is inside; beyond x2 a point is skipped even when nearest.
    grid.clearPoints();
    grid.addPoint(0, 1, 0.30f, 0.50f, 1.0f);
    grid.addPoint(0, 2, 0.35f, 0.50f, 1.0f);
    grid.addPoint(0, 3, 0.2f, 0.2f, 1.0f);
    grid.setupForDrawing();
    grid.fSpaceRect = sdRect{0, 0, 30, 100};
    paint();
    EXPECT_EQ(grid.getNearestStatePoint(0.35f, 0.5f, 0.0f), 1u);
    // Two cells away is out of reach.
    EXPECT_EQ(grid.getNearestStatePoint(0.0f, 0.0f, 0.0f), cGridPointsState::kNoPoint);
    EXPECT_EQ(grid.getNearestStatePoint(0.1f, 0.1f, 0.0f), 3u);
}

// The real rasteriser: opaque and dim circles screen-blended over a dark ground, a crowded cell thinned to its limit.
TEST_F(PointGrid, PaintMatchesItsPicture)
{
    grid.initialize(4, 3);
    grid.fSpaceRect = sdRect{0, 0, 64, 64};
    const uint32_t colours[] = {0xFF4020, 0x20C0FF, 0x80FF40, 0xFFFFFF};
    for (uint32_t i = 0; i < 24; ++i)
        grid.addPoint(colours[i % 4], i, 0.04f * float(i % 6) + 0.05f, 0.13f * float(i / 6) + 0.1f,
                      i % 3 == 0 ? 1.0f : 0.3f);
    for (uint32_t i = 0; i < 8; ++i)
        grid.addPoint(0xFFC000, 100 + i, 0.8f + 0.02f * float(i), 0.8f - 0.03f * float(i), 1.0f);
    grid.setupForDrawing();
    sdBitmap picture;
    picture.Create(64, 64, 1);
    for (int k = 0; k < 64 * 64; ++k)
        picture._access_bits()[k] = 0xFF202020u;
    grid.draw(picture, sdRect{0, 0, 64, 64}, 0.0f, 0.0f, 64.0f, 64.0f, 3.5f, 64.0f, 64.0f);
    DravelTest::expectGoldenPicture(picture, "pointGrid");
}

TEST_F(PointGrid, WithoutSpaceRectangleOrPoints)
{
    grid.fSpaceRect = boost::none;
    EXPECT_NO_THROW(paint());
    grid.addPoint(0, 0, 0.5f, 0.5f, 1.0f);
    grid.setupForDrawing();
    try {
        paint();
        ADD_FAILURE();
    } catch (const boost::bad_optional_access& e) {
        EXPECT_STREQ(e.what(), "Attempted to access the value of an uninitialized optional object.");
    }
    EXPECT_EQ(grid.getNearestStatePoint(0.5f, 0.5f, 0.0f), cGridPointsState::kNoPoint);
}

// Tables that do not fit the points draw and find nothing, and read nothing outside them.
TEST_F(PointGrid, TablesThatDoNotFitDrawAndFindNothing)
{
    struct
    {
        const char* name;
        int32_t addSteps, setupSteps, paintSteps;
    } cases[] = {{"no grid size", 0, 0, 0},
                 {"smaller after adding", 10, 10, 3},
                 {"smaller before the setup", 10, 3, 3},
                 {"larger after adding", 3, 3, 10},
                 {"negative", -4, -4, -4}};
    for (const auto& c : cases) {
        grid.clearPoints();
        grid.initialize(c.addSteps, 10);
        for (uint32_t i = 0; i < 20; ++i)
            grid.addPoint(0, i, 0.05f * float(i), 0.99f - 0.05f * float(i), 1.0f);
        grid.initialize(c.setupSteps, 10);
        grid.setupForDrawing();
        grid.initialize(c.paintSteps, 10);
        EXPECT_TRUE(paint().empty()) << c.name;
        EXPECT_EQ(grid.getNearestStatePoint(0.5f, 0.5f, 0.0f), cGridPointsState::kNoPoint) << c.name;
    }

    // Non-numbers: the points sit in cell 0 and are never inside the rectangle; scales of 0 or NaN find nothing.
    grid.initialize(10, 10);
    grid.clearPoints();
    grid.addPoint(0, 1, kGridNaN, kGridNaN, kGridNaN);
    grid.addPoint(0, 2, 0.01f, 0.01f, 1.0f);
    grid.setupForDrawing();
    EXPECT_EQ(grid.fPoints[0].cell, 0);
    EXPECT_EQ(paint().size(), 2u);
    EXPECT_EQ(grid.getNearestStatePoint(0.0f, 0.0f, -1.0f), 2u);
    for (float scale : {0.0f, kGridNaN, INFINITY}) {
        paint({0, 0, 100, 100}, scale);
        EXPECT_NO_FATAL_FAILURE(grid.getNearestStatePoint(0.5f, 0.5f, 0.0f));
    }
}

TEST_F(PointGrid, SetupOrdersPointsAsAStableSortOfTheirKeys)
{
    // Opacities and cells that keep every key inside its cell, and those that do not (beyond 0..1, NaN, cells of a
    // grid so large that a float key no longer tells neighbouring cells apart).
    struct
    {
        const char* name;
        int32_t steps, laterSteps;
        int points;
        float low, high;                      // opacities uniform in low..high; equal bounds alternate with 0.1
        float xFrom = 0.0f, step = 1.0f / 40; // positions on a lattice, so that many points share a cell and a key
    } cases[] = {{"two opacities", 64, 64, 5000, 1.0f, 1.0f},
                 {"the range's ends and repeats", 10, 10, 3000, 0.0f, 1.0f},
                 {"one crowded cell", 1, 1, 500, 0.0f, 1.0f},
                 {"grid grown between adds", 4, 64, 3000, 0.0f, 1.0f},
                 {"opacities beyond 0..1", 10, 10, 3000, -2.0f, 3.0f},
                 {"NaN opacity", 10, 10, 3000, kGridNaN, kGridNaN},
                 {"neighbouring cells beyond float precision", 4000, 4000, 3000, 0.0f, 1.0f, 0.9f, 1.0f / 4000}};
    for (const auto& c : cases) {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        grid.clearPoints();
        grid.initialize(c.steps, 10);
        for (int i = 0; i < c.points; ++i) {
            if (i == c.points / 2)
                grid.initialize(c.laterSteps, 10);
            float opacity = c.low == c.high ? (i % 5 == 0 ? c.low : 0.1f) : c.low + (c.high - c.low) * unit(random);
            if (i % 7 == 0) // repeated keys show whether the order of addition is kept
                opacity = float(i % 3) * 0.5f;
            if (std::isnan(c.low) && i % 11 == 0)
                opacity = kGridNaN;
            grid.addPoint(uint32_t(i), uint32_t(i), c.xFrom + std::floor(unit(random) * 40.0f) * c.step,
                          std::floor(unit(random) * 40.0f) * c.step, opacity);
        }
        std::vector<cGridPointsState::Point> expected = grid.fPoints;
        std::stable_sort(expected.begin(), expected.end(), &cGridPointsState::Point::sortingComparison);
        grid.setupForDrawing();
        ASSERT_EQ(grid.fPoints.size(), expected.size()) << c.name;
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(grid.fPoints[k].sampleIndex, expected[k].sampleIndex) << c.name << " at " << k;
    }
}

} // namespace
