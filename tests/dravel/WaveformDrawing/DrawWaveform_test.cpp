// drawWaveform's geometry, recorded call by call, and drawing from data that does not fit its spec.

#include "dravel/WaveformDrawing/DrawWaveform.h"

#include "tests/dravel/WaveformDrawing/WaveformFixture.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace WaveformDrawing;
using WaveformTest::cDrawCall;
using WaveformTest::cRecordingCanvas;

bool sameRect(const sdRect& a, const sdRect& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

cDrawSpec boxSpec(eWaveformStyle style, int width, int height)
{
    cDrawSpec spec;
    spec.fX = 10;
    spec.fY = 20;
    spec.fWidth = width;
    spec.fHeight = height;
    spec.fColor = 0x112233;
    spec.fColor2 = 0x445566;
    spec.fAlpha = 1.0f;
    spec.fStyle = style;
    return spec;
}

cWaveformData dataOf(std::vector<float> first, std::vector<float> second = {}, int position = 0)
{
    cWaveformData data;
    data.fPeaks = std::move(first);
    data.fPeaks2 = second.empty() ? std::vector<float>(data.fPeaks.size(), 0.0f) : std::move(second);
    data.fPosition = position;
    return data;
}

TEST(DrawWaveform, BarsWalkBackFromTheNewestValue)
{
    // Newest value at index 1 in the rightmost column x = 14, then 0, 3, 2.
    const cWaveformData data = dataOf({0.5f, 1.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.0f, -0.75f}, 1);
    cRecordingCanvas canvas;
    drawWaveform(canvas, boxSpec(eWaveformStyle_mix, 4, 40), data);
    ASSERT_EQ(canvas.calls.size(), 4u);
    const int mid = 40;
    const sdRect expected[] = {{14, mid - 20, 1, 40}, {13, mid - 10, 1, 20}, {12, mid - 15, 1, 30}, {11, mid, 1, 1}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(canvas.calls[k].kind, 'r');
        EXPECT_TRUE(sameRect(canvas.calls[k].rect, expected[k])) << k;
        EXPECT_EQ(canvas.calls[k].blend, 5);
        EXPECT_EQ(canvas.calls[k].alpha, 255);
    }
    // "right" draws the second array alone.
    cRecordingCanvas right;
    drawWaveform(right, boxSpec(eWaveformStyle_right, 4, 40), data);
    EXPECT_TRUE(sameRect(right.calls[2].rect, sdRect{12, mid - 15, 1, 30}));
    EXPECT_TRUE(sameRect(right.calls[0].rect, sdRect{14, mid, 1, 1}));
}

TEST(DrawWaveform, SmoothBarsGetSoftEdgesWhereTheyChange)
{
    // Oldest to newest: t = 10, then 20, then 20 (index 0 is the oldest with position 2).
    cDrawSpec spec = boxSpec(eWaveformStyle_left, 3, 40);
    spec.fSmooth = true;
    const cWaveformData data = dataOf({0.5f, 1.0f, 0.5f}, {}, 2);
    cRecordingCanvas canvas;
    drawWaveform(canvas, spec, data);
    // Column 13 (index 2, smoothed with index 1): t = 20 from prev 0: gradients of 20 and no solid core.
    // Column 12 (index 1, smoothed with 0): t = 20 = prev: the solid bar alone.
    // Column 11 (index 0): t = 10 below prev 20: gradients of 10 outside, the full bar of 10.
    const std::vector<cDrawCall>& c = canvas.calls;
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].kind, 'g');
    EXPECT_TRUE(sameRect(c[0].rect, sdRect{13, 20, 1, 20}));
    EXPECT_EQ(c[0].alpha, 0);
    EXPECT_EQ(c[0].alpha2, 255);
    EXPECT_TRUE(sameRect(c[1].rect, sdRect{13, 40, 1, 20}));
    EXPECT_EQ(c[1].alpha, 255);
    EXPECT_EQ(c[1].alpha2, 0);
    EXPECT_TRUE(sameRect(c[2].rect, sdRect{13, 40, 1, 0}));
    EXPECT_TRUE(sameRect(c[3].rect, sdRect{12, 20, 1, 40}));
    EXPECT_TRUE(sameRect(c[4].rect, sdRect{11, 20, 1, 10}));
    EXPECT_TRUE(sameRect(c[5].rect, sdRect{11, 50, 1, 10}));
    EXPECT_TRUE(sameRect(c[6].rect, sdRect{11, 30, 1, 20}));
}

TEST(DrawWaveform, MarkerTrianglesStandOnTheirLevel)
{
    cWaveformData data = dataOf({0, 0});
    data.fMarkers = {3.5f, 0};
    cRecordingCanvas canvas;
    drawWaveform(canvas, boxSpec(eWaveformStyle_mix, 2, 40), data);
    const std::vector<cDrawCall> triangles = canvas.of('t');
    ASSERT_EQ(triangles.size(), 2u);
    // Level 0.5 of h2 20 and size 4: the tip 14 above the middle line 40, one column left without smoothing.
    EXPECT_EQ(triangles[0].points, (std::vector<float>{11, 24, 11, 28, 15, 26}));
    EXPECT_EQ(triangles[0].colour, 0xC72A1Au);
    EXPECT_EQ(triangles[0].alpha, 255);
    EXPECT_EQ(triangles[1].points, (std::vector<float>{11, 51.5f, 11, 56.5f, 16, 54}));

    // Kind 5 in the main colour with its own alpha; transient draws no mirror.
    data.fMarkers = {5.25f, 0};
    cDrawSpec spec = boxSpec(eWaveformStyle_transient, 2, 40);
    spec.fAlpha = 0.5f;
    cRecordingCanvas transient;
    drawWaveform(transient, spec, data);
    ASSERT_EQ(transient.of('t').size(), 1u);
    EXPECT_EQ(transient.of('t')[0].colour, 0x112233u);
    EXPECT_EQ(transient.of('t')[0].alpha, (256 - 102) % 256);

    // Markselection draws highlight columns instead.
    data.fMarkers = {0, 1};
    cRecordingCanvas selection;
    drawWaveform(selection, boxSpec(eWaveformStyle_markselection, 2, 40), data);
    EXPECT_TRUE(selection.of('t').empty());
    const cDrawCall& column = selection.calls.back();
    EXPECT_TRUE(sameRect(column.rect, sdRect{10, 20, 1, 40}));
    EXPECT_EQ(column.colour, 0x53CE3Eu);
    EXPECT_EQ(column.alpha, 229);
}

TEST(DrawWaveform, OverviewBarsScaleWithTheBox)
{
    cWaveformData data;
    data.fPeaks = {1.0f, 0.0f};
    data.fPhase = -1;
    cDrawSpec spec = boxSpec(eWaveformStyle_overview, 20, 40);
    spec.fLineWidth = 1.5f;
    cRecordingCanvas canvas;
    drawWaveform(canvas, spec, data);
    ASSERT_EQ(canvas.calls.size(), 2u);
    // Right bar first: the newest value, index 1 (0).
    const std::vector<float>& zero = canvas.calls[0].points;
    EXPECT_FLOAT_EQ(zero[0], 10 + 10 + 0.75f);
    EXPECT_FLOAT_EQ(zero[3] - zero[1], 2.0f); // max(line width, 2)
    const std::vector<float>& one = canvas.calls[1].points;
    EXPECT_FLOAT_EQ(one[0], 10 + 0.75f);
    EXPECT_NEAR(one[3] - one[1], 40 * (1 / 0.95f + 0.05f), 1e-4); // about 44.1
    EXPECT_FLOAT_EQ((one[3] + one[1]) / 2, 40.0f);
    EXPECT_EQ(canvas.calls[1].width, 1.5f);
}

TEST(DrawWaveform, CurvesAndLinesOfTheOtherStyles)
{
    const cWaveformData data = dataOf({0.5f, -1.0f}, {1.0f, 0.25f}, 1);
    struct cCase
    {
        eWaveformStyle style;
        size_t lines;
        std::vector<float> firstLine;
    };
    const cCase cases[] = {
        {eWaveformStyle_separate, 4, {12, 60, 12, 20}}, // -1 from top to bottom, inverted
        {eWaveformStyle_transient, 4, {12, 60, 12, 20}},
        {eWaveformStyle_twolfos, 2, {12, 60, 11, 30}},       // mid - v h2
        {eWaveformStyle_twogaincurves, 2, {12, 80, 11, 50}}, // bottom + (1 - v) h2
    };
    for (const cCase& c : cases) {
        cDrawSpec spec = boxSpec(c.style, 2, 40);
        spec.fTwoCurves = true;
        cRecordingCanvas canvas;
        drawWaveform(canvas, spec, data);
        const std::vector<cDrawCall> lines = canvas.of('l');
        ASSERT_EQ(lines.size(), c.lines) << c.style;
        EXPECT_EQ(lines[0].points, c.firstLine) << c.style;
        EXPECT_EQ(lines[0].colour, 0x112233u);
    }
    // The transient's second line runs from its value to the middle; gaincurve's curve is width 2 in colour 2.
    cRecordingCanvas transient;
    drawWaveform(transient, boxSpec(eWaveformStyle_transient, 2, 40), data);
    EXPECT_EQ(transient.of('l')[1].points, (std::vector<float>{12, 35, 12, 40}));
    cRecordingCanvas gain;
    drawWaveform(gain, boxSpec(eWaveformStyle_gaincurve, 2, 40), data);
    ASSERT_EQ(gain.of('l').size(), 1u);
    EXPECT_EQ(gain.of('l')[0].points, (std::vector<float>{12, 35, 11, 20}));
    EXPECT_EQ(gain.of('l')[0].width, 2.0f);
    EXPECT_EQ(gain.of('l')[0].colour, 0x445566u);
}

TEST(DrawWaveform, HalfwaveRisesFromTheBottomAndBrightensAfterMarkers)
{
    cWaveformData data = dataOf({0.25f, 0.5f, 0.0f}, {}, 0);
    data.fMarkers = {0, 2.0f, 0};
    cDrawSpec spec = boxSpec(eWaveformStyle_halfwave, 3, 40);
    spec.fAlpha = 0.5f;
    spec.fMargin = 4;
    cRecordingCanvas canvas;
    drawWaveform(canvas, spec, data);
    const std::vector<cDrawCall> rects = canvas.of('r');
    ASSERT_EQ(rects.size(), 3u);
    // Left to right from index 1: 0.5 (marker kind 2: full brightening), 0, 0.25.
    EXPECT_TRUE(sameRect(rects[0].rect, sdRect{10, 40, 1, 24}));
    EXPECT_EQ(rects[0].alpha, int(0.8f * 255));
    EXPECT_TRUE(sameRect(rects[1].rect, sdRect{11, 60, 1, 1}));
    EXPECT_GT(rects[1].alpha, int(0.5f * 255));
    EXPECT_LT(rects[1].alpha, int(0.8f * 255));
    EXPECT_TRUE(sameRect(rects[2].rect, sdRect{12, 50, 1, 14}));
    ASSERT_EQ(canvas.of('t').size(), 1u); // no mirror for halfwave
}

// Saved data and specs come from scripts and archives: arrays shorter than the width, positions far outside,
// wild floats and empty boxes draw within what the arrays hold (the sanitizers watch every read).
TEST(DrawWaveform, DataThatDoesNotFitItsSpecDrawsWithinTheArrays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    cWaveformData data;
    data.fPeaks = {nan, inf, -inf};
    data.fPeaks2 = {1e30f};
    data.fMarkers = {nan, 7.5f};
    data.fPosition = 2000000000;
    data.fPhase = nan;
    sdBitmap bitmap;
    bitmap.Create(64, 64, 1);
    for (int style = 0; style <= 10; ++style)
        for (const int height : {40, 0, -7}) {
            cDrawSpec spec = boxSpec(eWaveformStyle(style), 50, height);
            spec.fBitmap = &bitmap;
            spec.fSmooth = style % 2 == 0;
            spec.fTwoCurves = true;
            spec.fMargin = 3;
            spec.fCount = style == 10 ? 70 : 0;
            spec.fLineWidth = nan;
            drawWaveform(spec, data);
            cRecordingCanvas canvas;
            drawWaveform(canvas, spec, data);
            if (style != 10 && height > 0)
                EXPECT_FALSE(canvas.calls.empty()) << style;
        }
    // Empty arrays and no width draw nothing at all.
    cRecordingCanvas none;
    drawWaveform(none, boxSpec(eWaveformStyle_overview, 20, 40), cWaveformData());
    drawWaveform(none, boxSpec(eWaveformStyle_mix, 0, 40), data);
    EXPECT_TRUE(none.calls.empty());
}

} // namespace
