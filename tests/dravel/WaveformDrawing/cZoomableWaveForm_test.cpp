// The zoomable waveform: its min/max pyramid against a brute-force scan, the curve, dots and bars it draws
// (recorded as canvas calls), the limits on script-supplied zoom windows, and its stored pictures.

#include "dravel/WaveformDrawing/cZoomableWaveForm.h"

#include "tests/support/GoldenPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every call the waveform makes, in order.
class cZoomRecordingCanvas : public iZoomCanvas
{
public:
    struct cShape
    {
        std::vector<float> points;
        uint32_t colour = 0;
        unsigned char alpha = 0;
        float size = 0.0f; // line width or dot radius
    };

    void lines(const float* segments, size_t count, float width, uint32_t colour, unsigned char alpha) override
    {
        fLines.push_back({std::vector<float>(segments, segments + count), colour, alpha, width});
    }
    void polygon(const float* points, size_t count, uint32_t colour, unsigned char alpha) override
    {
        fPolygons.push_back({std::vector<float>(points, points + count), colour, alpha, 0.0f});
    }
    void dot(float x, float y, float radius, uint32_t colour, unsigned char alpha) override
    {
        fDots.push_back({{x, y}, colour, alpha, radius});
    }
    void visibleRange(double& left, double& right) const override
    {
        left = fLeft;
        right = fRight;
    }

    size_t calls() const { return fLines.size() + fPolygons.size() + fDots.size(); }

    double fLeft = -1e12, fRight = 1e12;
    std::vector<cShape> fLines, fPolygons, fDots;
};

bool operator==(const cZoomRecordingCanvas::cShape& a, const cZoomRecordingCanvas::cShape& b)
{
    return a.points == b.points && a.colour == b.colour && a.alpha == b.alpha && a.size == b.size;
}

// A waveform of the given channels, each frames long, filled by value(channel, frame), pyramid built.
template <typename tValue> cZoomableWaveForm waveform(int channels, size_t frames, tValue value)
{
    cZoomableWaveForm w;
    w.fChannels = channels;
    w.fFrames = frames;
    for (int c = 0; c < channels; ++c)
        for (size_t k = 0; k < frames; ++k)
            w.fSamples.push_back(value(c, k));
    w.calculateMipLevels();
    return w;
}

cZoomableWaveForm noise(int channels, size_t frames, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    return waveform(channels, frames, [&](int, size_t) { return uniform(generator); });
}

std::vector<size_t> levelLengths(const cZoomableWaveForm& w)
{
    std::vector<size_t> lengths;
    for (const auto& level : w.fLevels) {
        EXPECT_EQ(level.fMins.size(), level.fMaxs.size());
        lengths.push_back(level.fMins.size());
    }
    return lengths;
}

TEST(cZoomableWaveForm, PyramidLevelsHaveTheirLengths)
{
    cZoomableWaveForm w = noise(1, 1000, 1);
    EXPECT_EQ(levelLengths(w), (std::vector<size_t>{1000, 501, 251, 126, 64, 33, 17, 9, 5, 3}));
    EXPECT_EQ(levelLengths(noise(1, 2, 2)), (std::vector<size_t>{2}));
    EXPECT_EQ(levelLengths(noise(1, 1024, 3)).size(), 10u);
    EXPECT_EQ(levelLengths(noise(1, 1025, 3)).size(), 11u);

    // One frame or none leaves the pyramid as it was.
    for (size_t frames : {size_t(1), size_t(0)}) {
        w.fFrames = frames;
        w.calculateMipLevels();
        EXPECT_EQ(w.fLevels.size(), 10u) << frames;
    }
    // Fewer samples than the frames say: no pyramid, and nothing to draw.
    w.fFrames = 1000;
    w.fChannels = 2;
    w.calculateMipLevels();
    EXPECT_TRUE(w.fLevels.empty());
    cZoomRecordingCanvas canvas;
    w.drawCurve(canvas, sdRect{0, 0, 50, 20}, 0.0f, 1.0f);
    w.drawStylizedCurve(canvas, sdRect{0, 0, 50, 20}, 0.0f, 1.0f, false, 0.0f);
    EXPECT_EQ(canvas.calls(), 0u);
}

TEST(cZoomableWaveForm, StereoLevelZeroHoldsTheSmallerAndTheLargerChannel)
{
    const float left[] = {0.5f, -0.25f, 0.0f, 1.0f}, right[] = {-0.5f, 0.75f, 0.0f, -1.0f};
    const cZoomableWaveForm w = waveform(2, 4, [&](int c, size_t k) { return c == 0 ? left[k] : right[k]; });
    EXPECT_EQ(w.fLevels[0].fMins, (std::vector<float>{-0.5f, -0.25f, 0.0f, -1.0f}));
    EXPECT_EQ(w.fLevels[0].fMaxs, (std::vector<float>{0.5f, 0.75f, 0.0f, 1.0f}));
}

// Entry j of level i covers the frames of entries 2j and 2j + 1 of level i - 1; the appended last entry covers
// what the entry before it covers.
TEST(cZoomableWaveForm, EveryLevelEntryIsTheMinAndMaxOfTheFramesItCovers)
{
    std::mt19937 generator(59);
    for (int round = 0; round < 24; ++round) {
        const int channels = 1 + round % 4;
        const size_t frames = 2 + generator() % 4999;
        const cZoomableWaveForm w = noise(channels, frames, generator());
        std::vector<std::pair<size_t, size_t>> covered; // first and last frame of each entry
        for (size_t k = 0; k < frames; ++k)
            covered.emplace_back(k, k);
        for (size_t i = 0; i < w.fLevels.size(); ++i) {
            if (i > 0) {
                std::vector<std::pair<size_t, size_t>> next;
                for (size_t j = 0; j < covered.size() / 2; ++j)
                    next.emplace_back(covered[2 * j].first, covered[2 * j + 1].second);
                next.push_back(next.back());
                covered = std::move(next);
            }
            const cZoomableWaveForm::cLevel& level = w.fLevels[i];
            ASSERT_EQ(level.fMins.size(), covered.size()) << "level " << i << " of " << frames;
            for (size_t j = 0; j < covered.size(); ++j) {
                float lo = std::numeric_limits<float>::max(), hi = -lo;
                for (int c = 0; c < channels; ++c)
                    for (size_t k = covered[j].first; k <= covered[j].second; ++k) {
                        lo = std::min(lo, w.fSamples[size_t(c) * frames + k]);
                        hi = std::max(hi, w.fSamples[size_t(c) * frames + k]);
                    }
                ASSERT_EQ(level.fMins[j], lo) << "level " << i << " entry " << j << " of " << frames;
                ASSERT_EQ(level.fMaxs[j], hi) << "level " << i << " entry " << j << " of " << frames;
            }
        }
    }
}

// The envelope value of one level at a frame position, in double.
double levelAt(const std::vector<float>& values, double pos, int level)
{
    const double q = pos / std::pow(2.0, level);
    const auto i = size_t(q);
    const double t = q - double(i);
    return values[i] * (1.0 - t) + values[std::min(i + 1, values.size() - 1)] * t;
}

TEST(cZoomableWaveForm, FullViewOf48000FramesIn480PixelsBlendsLevelsSixAndSeven)
{
    const cZoomableWaveForm w = noise(2, 48000, 7);
    const cZoomableWaveForm::cLevelBlend levels = w.levelsFor(100.0);
    EXPECT_EQ(levels.fLevel, 6u);
    EXPECT_EQ(levels.fNext, 7u);
    EXPECT_NEAR(levels.fWeight, std::log2(100.0) - 6.0, 1e-12);

    const sdRect rect{10, 20, 480, 200};
    cZoomRecordingCanvas canvas;
    w.drawCurve(canvas, rect, 0.0f, 1.0f);
    ASSERT_EQ(canvas.fPolygons.size(), 479u);
    const double f = std::log2(100.0) - 6.0;
    for (int u = 1; u < 480; u += 37) {
        const double pos = u * 100.0;
        const double min = levelAt(w.fLevels[6].fMins, pos, 6) * (1 - f) + levelAt(w.fLevels[7].fMins, pos, 7) * f;
        const double max = levelAt(w.fLevels[6].fMaxs, pos, 6) * (1 - f) + levelAt(w.fLevels[7].fMaxs, pos, 7) * f;
        // The quadrilateral ends at this column's top and bottom.
        const std::vector<float>& quad = canvas.fPolygons[size_t(u - 1)].points;
        EXPECT_FLOAT_EQ(quad[2], float(rect.x + u));
        EXPECT_NEAR(quad[3], (min * 0.5 + 0.5) * rect.h + rect.y, 1e-3) << u;
        EXPECT_NEAR(quad[5], (min * 0.5 + 0.5) * rect.h + rect.y + (max - min) * 0.5 * rect.h, 1e-3) << u;
    }
    // One line call per column with the two edges, width 1; colour white without colours, alpha from fAlpha.
    ASSERT_EQ(canvas.fLines.size(), 479u);
    EXPECT_EQ(canvas.fLines[0].points.size(), 8u);
    EXPECT_EQ(canvas.fLines[0].size, 1.0f);
    EXPECT_EQ(canvas.fLines[0].colour, 0xFFFFFFu);
    EXPECT_EQ(canvas.fLines[0].alpha, 255);
}

TEST(cZoomableWaveForm, AWholeSampleInTwoPixelsReadsNoLevelPastTheLast)
{
    const cZoomableWaveForm w = noise(1, 1024, 11);
    ASSERT_EQ(w.fLevels.size(), 10u);
    const cZoomableWaveForm::cLevelBlend levels = w.levelsFor(512.0);
    EXPECT_EQ(levels.fLevel, 9u);
    EXPECT_EQ(levels.fNext, 9u);
    EXPECT_EQ(w.levelsFor(1e9).fLevel, 9u);

    cZoomRecordingCanvas canvas;
    w.drawCurve(canvas, sdRect{0, 0, 2, 100}, 0.0f, 1.0f);
    ASSERT_EQ(canvas.fPolygons.size(), 1u);
    // Column 1 shows frames 512 .. 1023.
    const auto half = w.fSamples.begin() + 512;
    const float lo = *std::min_element(half, w.fSamples.end()), hi = *std::max_element(half, w.fSamples.end());
    EXPECT_NEAR(canvas.fPolygons[0].points[3], (lo * 0.5f + 0.5f) * 100.0f, 1e-4);
    EXPECT_NEAR(canvas.fPolygons[0].points[5], (hi * 0.5f + 0.5f) * 100.0f, 1e-4);
}

// The curve below one sample per pixel, checked with the Catmull-Rom basis weights at t = 0, 0.25, 0.5, 0.75.
TEST(cZoomableWaveForm, CloseInTheCurveIsCatmullRomAndTheDotsAppearBelowTheThreshold)
{
    const float samples[] = {0.1f, -0.6f, 0.8f, 0.3f, -0.2f, 0.5f, -0.9f, 0.0f};
    const cZoomableWaveForm w = waveform(1, 8, [&](int, size_t k) { return samples[k]; });
    const sdRect rect{5, 10, 32, 40}; // 8 frames in 32 pixels: 0.25 samples per pixel
    cZoomRecordingCanvas canvas;
    w.drawCurve(canvas, rect, 0.0f, 1.0f);
    ASSERT_EQ(canvas.fLines.size(), 31u);
    const double kWeights[4][4] = {{0.0, 1.0, 0.0, 0.0},
                                   {-0.0703125, 0.8671875, 0.2265625, -0.0234375},
                                   {-0.0625, 0.5625, 0.5625, -0.0625},
                                   {-0.0234375, 0.2265625, 0.8671875, -0.0703125}};
    for (int u = 1; u < 32; ++u) {
        const int i = u / 4;
        double v = 0.0;
        for (int k = 0; k < 4; ++k)
            v += kWeights[u % 4][k] * samples[std::clamp(i - 1 + k, 0, 7)];
        const std::vector<float>& segments = canvas.fLines[size_t(u - 1)].points;
        // Top and bottom are the same point: both segments end there.
        EXPECT_NEAR(segments[3], (v * 0.5 + 0.5) * 40.0 + 10.0, 1e-4) << u;
        EXPECT_EQ(segments[3], segments[7]);
    }

    canvas = cZoomRecordingCanvas();
    w.drawSamples(canvas, rect, 0.0f, 1.0f);
    // Frames 0 .. 8: the one just past the end shows the last sample.
    ASSERT_EQ(canvas.fDots.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_FLOAT_EQ(canvas.fDots[k].points[0], 5.0f + 4.0f * float(k));
        EXPECT_FLOAT_EQ(canvas.fDots[k].points[1], (samples[std::min<size_t>(k, 7)] * 0.5f + 0.5f) * 40.0f + 10.0f);
        EXPECT_EQ(canvas.fDots[k].size, w.fDotRadius);
        EXPECT_EQ(canvas.fDots[k].colour, w.fDotColor);
        EXPECT_EQ(canvas.fDots[k].alpha, 255);
    }

    canvas = cZoomRecordingCanvas();
    w.drawSamples(canvas, sdRect{5, 10, 16, 40}, 0.0f, 1.0f); // 0.5 samples per pixel
    EXPECT_TRUE(canvas.fDots.empty());
}

TEST(cZoomableWaveForm, EachChannelGetsItsCurveAndDotsOverTheSameRectangle)
{
    const cZoomableWaveForm w = waveform(2, 4, [](int c, size_t) { return c == 0 ? -0.5f : 0.5f; });
    cZoomRecordingCanvas canvas;
    w.drawCurve(canvas, sdRect{0, 0, 40, 100}, 0.0f, 1.0f);
    ASSERT_EQ(canvas.fLines.size(), 78u);
    EXPECT_FLOAT_EQ(canvas.fLines[0].points[3], 25.0f);
    EXPECT_FLOAT_EQ(canvas.fLines[39].points[3], 75.0f);

    canvas = cZoomRecordingCanvas();
    w.drawSamples(canvas, sdRect{0, 0, 40, 100}, 0.0f, 1.0f);
    ASSERT_EQ(canvas.fDots.size(), 10u);
    // Channel 0's frame past the end is its own last sample, not channel 1's first.
    EXPECT_FLOAT_EQ(canvas.fDots[4].points[1], 25.0f);
    EXPECT_FLOAT_EQ(canvas.fDots[9].points[1], 75.0f);
}

TEST(cZoomableWaveForm, BarsSquashMirrorAndTakeTheColourOfTheirPart)
{
    // Values straddle the middle, none at full scale.
    cZoomableWaveForm w = waveform(1, 3000, [](int, size_t k) { return 0.6f * std::sin(float(k) * 0.05f) - 0.1f; });
    w.fBarWidth = 4.0f;
    w.fBarGap = 2.0f;
    w.fAlpha = 0.5f;
    const sdRect rect{0, 10, 180, 100}; // 30 bars
    cZoomRecordingCanvas canvas;

    w.drawStylizedCurve(canvas, rect, 0.0f, 1.0f, false, 1.0f);
    ASSERT_EQ(canvas.fPolygons.size(), 30u);
    for (const auto& bar : canvas.fPolygons) {
        EXPECT_FLOAT_EQ(bar.points[1], 10.0f);
        EXPECT_FLOAT_EQ(bar.points[5], 110.0f);
        EXPECT_EQ(bar.alpha, 127);
    }
    EXPECT_FLOAT_EQ(canvas.fPolygons[2].points[0], 13.0f); // centre 15, width 4
    EXPECT_FLOAT_EQ(canvas.fPolygons[2].points[2], 17.0f);

    canvas = cZoomRecordingCanvas();
    w.drawStylizedCurve(canvas, rect, 0.0f, 1.0f, true, 0.0f);
    ASSERT_EQ(canvas.fPolygons.size(), 30u);
    for (const auto& bar : canvas.fPolygons)
        EXPECT_NEAR(bar.points[1] - 10.0f, 110.0f - bar.points[5], 1e-4);

    // Three colours: the first third of the sample's bars in the first; a view of the second half only uses
    // the second and third.
    w.fColors = {0x111111, 0x222222, 0x333333};
    canvas = cZoomRecordingCanvas();
    w.drawStylizedCurve(canvas, rect, 0.0f, 1.0f, false, 0.0f);
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(canvas.fPolygons[i].colour, w.fColors[i / 10]) << i;
    canvas = cZoomRecordingCanvas();
    w.drawStylizedCurve(canvas, rect, 0.5f, 1.0f, false, 0.0f);
    EXPECT_EQ(canvas.fPolygons.front().colour, 0x222222u);
    EXPECT_EQ(canvas.fPolygons.back().colour, 0x333333u);
}

// Script records supply the fractions and the rectangle: the waveform limits what it reads to its tables.
TEST(cZoomableWaveForm, ZoomWindowsOutsideTheSampleAreLimitedOrDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const cZoomableWaveForm w = noise(2, 500, 5);
    const auto record = [&](const sdRect& rect, float from, float to) {
        cZoomRecordingCanvas canvas;
        w.drawCurve(canvas, rect, from, to);
        w.drawSamples(canvas, rect, from, to);
        w.drawStylizedCurve(canvas, rect, from, to, true, 0.5f);
        return canvas;
    };
    struct
    {
        sdRect rect;
        float from, to;
        float sameFrom, sameTo; // the valid call drawn alike; NaN: nothing is drawn
    } const kCases[] = {
        {{0, 0, 60, 30}, -0.5f, 1.5f, 0.0f, 1.0f},
        {{0, 0, 60, 30}, -3.0f, 0.2f, 0.0f, 0.2f},
        {{0, 0, 60, 30}, 0.9f, 7.0f, 0.9f, 1.0f},
        {{0, 0, 60, 30}, 1.5f, 2.0f, 1.0f, 1.0f},     // a view of the very end
        {{0, 0, 900, 30}, 1e30f, -1e30f, 1.0f, 0.0f}, // dots included
        {{0, 0, 60, 30}, nan, 1.0f, nan, nan},
        {{0, 0, 60, 30}, 0.0f, inf, nan, nan},
        {{0, 0, 60, 30}, -inf, 0.5f, nan, nan},
        {{0, 0, 0, 30}, 0.0f, 1.0f, nan, nan},
        {{0, 0, -60, 30}, 0.0f, 1.0f, nan, nan},
        {{0, 0, 60, 0}, 0.0f, 1.0f, nan, nan},
    };
    for (const auto& c : kCases) {
        const cZoomRecordingCanvas drawn = record(c.rect, c.from, c.to);
        if (std::isnan(c.sameFrom)) {
            EXPECT_EQ(drawn.calls(), 0u) << c.from << " " << c.to << " " << c.rect.w << "x" << c.rect.h;
            continue;
        }
        const cZoomRecordingCanvas valid = record(c.rect, c.sameFrom, c.sameTo);
        EXPECT_GT(valid.calls(), 0u);
        EXPECT_EQ(drawn.fLines, valid.fLines) << c.from << " " << c.to;
        EXPECT_EQ(drawn.fPolygons, valid.fPolygons) << c.from << " " << c.to;
        EXPECT_EQ(drawn.fDots, valid.fDots) << c.from << " " << c.to;
    }
}

TEST(cZoomableWaveForm, OnlyColumnsAndBarsNearTheVisibleRangeAreDrawn)
{
    cZoomableWaveForm w = noise(1, 20000, 9);
    const sdRect huge{-1000000, 0, 1 << 28, 50};
    cZoomRecordingCanvas canvas;
    canvas.fLeft = 0.0;
    canvas.fRight = 64.0;
    w.drawCurve(canvas, huge, 0.0f, 1.0f);
    w.drawStylizedCurve(canvas, huge, 0.0f, 1.0f, false, 0.0f);
    EXPECT_GT(canvas.fPolygons.size(), 0u);
    EXPECT_LT(canvas.fPolygons.size(), 100u);
    for (const auto& shape : canvas.fPolygons)
        EXPECT_TRUE(shape.points[2] >= -10.0f && shape.points[0] <= 74.0f) << shape.points[0];

    // The same columns as an unlimited range draws.
    const sdRect rect{0, 0, 200, 50};
    canvas = cZoomRecordingCanvas();
    canvas.fLeft = 50.0;
    canvas.fRight = 60.0;
    w.drawCurve(canvas, rect, 0.2f, 0.4f);
    cZoomRecordingCanvas all;
    w.drawCurve(all, rect, 0.2f, 0.4f);
    ASSERT_FALSE(canvas.fPolygons.empty());
    const auto at = std::find(all.fPolygons.begin(), all.fPolygons.end(), canvas.fPolygons.front());
    ASSERT_NE(at, all.fPolygons.end());
    EXPECT_TRUE(std::equal(canvas.fPolygons.begin(), canvas.fPolygons.end(), at));

    // A pitch below a quarter unit (tiny, zero, negative, NaN) stands its bars a quarter unit apart.
    for (const float gap : {-4.0f, -3.999f, -10.0f, std::numeric_limits<float>::quiet_NaN()}) {
        w.fBarWidth = 4.0f;
        w.fBarGap = gap;
        canvas = cZoomRecordingCanvas();
        w.drawStylizedCurve(canvas, rect, 0.0f, 1.0f, false, 0.0f);
        ASSERT_EQ(canvas.fPolygons.size(), 800u) << gap;
        EXPECT_FLOAT_EQ(canvas.fPolygons[1].points[2] - canvas.fPolygons[0].points[2], 0.25f) << gap;
    }
    // A bar far wider than its pitch covers at most 16 neighbours: a narrow clip sees a few dozen bars.
    w.fBarWidth = 1e30f;
    w.fBarGap = -1e30f;
    canvas = cZoomRecordingCanvas();
    canvas.fLeft = 100.0;
    canvas.fRight = 104.0;
    w.drawStylizedCurve(canvas, rect, 0.0f, 1.0f, false, 0.0f);
    // Centres a quarter unit apart within the clip widened by the bar width (4) and a margin of 2 on each side.
    ASSERT_GE(canvas.fPolygons.size(), 32u);
    ASSERT_LE(canvas.fPolygons.size(), 66u);
    EXPECT_FLOAT_EQ(canvas.fPolygons[0].points[2] - canvas.fPolygons[0].points[0], 4.0f);
}

// The pictures: a stereo sample (a decaying tone with grain) at three zooms, and as plain and mirrored bars.
class ZoomableWaveformGolden : public ::testing::Test
{
protected:
    ZoomableWaveformGolden()
    {
        std::minstd_rand generator(3);
        wave = waveform(2, 4800, [&](int c, size_t k) {
            const float grain = float(generator() % 1000) / 1000.0f - 0.5f;
            const float envelope = std::exp(-float(k) / 2400.0f);
            return envelope * (0.8f * std::sin(float(k) * (c == 0 ? 0.021f : 0.017f)) + 0.15f * grain);
        });
        wave.fColors = {0x40C0FF, 0xFF8040, 0x80FF40};
        wave.fDotColor = 0xFFFFFF;
        wave.fSampleThreshold = 0.33f;
        wave.fDotRadius = 1.5f;
        wave.fAlpha = 0.8f;
        picture.Create(96, 64, 1);
        picture.DrawFilledRect(sdRect{0, 0, 96, 64}, 0x202020, 0, 255);
        picture.SetClipRect(sdRect{4, 4, 88, 56});
    }

    cZoomableWaveForm wave;
    sdBitmap picture;
    const sdRect rect{4, 4, 88, 56};
};

TEST_F(ZoomableWaveformGolden, CurveAndDotsAtThreeZooms)
{
    const struct
    {
        const char* name;
        float from, to;
    } kZooms[] = {{"zoom_far", 0.0f, 1.0f}, {"zoom_mid", 0.3f, 0.35f}, {"zoom_near", 0.5f, 0.505f}};
    for (const auto& zoom : kZooms) {
        picture.DrawFilledRect(sdRect{0, 0, 96, 64}, 0x202020, 0, 255);
        wave.drawCurve(picture, rect, zoom.from, zoom.to);
        wave.drawSamples(picture, rect, zoom.from, zoom.to);
        DravelTest::expectGoldenPicture(picture, zoom.name);
    }
}

TEST_F(ZoomableWaveformGolden, PlainAndMirroredBars)
{
    wave.fBarWidth = 3.0f;
    wave.fBarGap = 1.0f;
    wave.drawStylizedCurve(picture, rect, 0.0f, 1.0f, false, 0.2f);
    DravelTest::expectGoldenPicture(picture, "bars_plain");
    picture.DrawFilledRect(sdRect{0, 0, 96, 64}, 0x202020, 0, 255);
    wave.drawStylizedCurve(picture, rect, 0.1f, 0.9f, true, 0.0f);
    DravelTest::expectGoldenPicture(picture, "bars_mirrored");
}

} // namespace
