// The delay-reverb graph: its noise rows, tail and response against a double-precision recomputation, the
// documented shapes of its parameters (taps, spikes, tails, pre-delay, widths), bad parameters, and its pictures.

#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"

#include "tests/support/GoldenPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct cParams
{
    float width, balance, time, feedback, spread, size, decay, damping;
    int variation;
};

// The noise rows, computed anew in double.
std::vector<double> referenceNoise()
{
    std::vector<double> noise(3000, 0.0);
    std::minstd_rand generator(666);
    for (int i = 15; i < 500; ++i)
        noise[size_t(i)] = double(generator() % 20001) / 20000.0 - 0.5;
    for (int r = 0; r < 5; ++r) {
        const int m = 5 * (r + 1), half = m / 2;
        for (int k = 0; k < half; ++k)
            noise[size_t((r + 1) * 500 + k)] = noise[size_t(r * 500 + k)];
        for (int k = half; k <= 499 - half; ++k) {
            double sum = 0.0;
            for (int j = k - half; j < k - half + m; ++j)
                sum += noise[size_t(r * 500 + j)];
            const double average = 1.4 * sum / m;
            noise[size_t((r + 1) * 500 + k)] =
                (noise[size_t(r * 500 + k)] - average) * ((500 - k) * 0.5) / 500 + average;
        }
    }
    return noise;
}

struct cReference
{
    std::vector<double> reverb = std::vector<double>(500, 0.0);
    std::vector<double> graph = std::vector<double>(502, 0.0);
    int end = 0;
};

// Every step of the graph in double; the tail ends where the second noise row would leave the table.
cReference reference(const cParams& p)
{
    static const std::vector<double> noise = referenceNoise();
    cReference r;
    r.end = int(std::min(499.0, double(p.width)));
    const double size = double(p.size) * p.size;
    const int pre = int(std::clamp(size, 0.0, 1.0) * 80);
    const double f = std::clamp(double(p.decay), 0.0, 1.0) * 4.9999;
    const int row = int(f);
    const double frac = f - row, rate = p.damping < 0.0000001 ? 0.1 : 0.1 / p.damping;
    const int starts[] = {96, 64, 32, 0};
    const int g = row * 500 + starts[p.variation & 3];
    const int n = std::min({r.end - pre, 2955 - g, 2455 - g});
    for (int i = 0; i < n; ++i) {
        double value = noise[size_t(g + 45 + i)] * (1 - frac) + noise[size_t(g + 545 + i)] * frac;
        if (i <= 9)
            value *= i / 10.0;
        r.reverb[size_t(pre + i)] = (double(r.end - i) / r.end) * ((0.9 + 0.34 * value) / (1 + rate * i));
    }

    const auto add = [&](int k, double c) { r.graph[size_t(k)] += c / (1 - c); };
    double t = double(p.time) * p.time, feedback = p.feedback;
    if (t < 0.025) {
        const double k = (t / 0.025) * feedback;
        feedback = (feedback - k) * feedback + k;
    }
    t = std::clamp(t, 0.025, 1.0);
    const double j0 = p.balance > 0.5 ? 1.0 : 2.0 * p.balance;
    const double tapFactor = p.balance < 0.5 ? 0.9 : (2 - 2.0 * p.balance) * 0.9;
    for (int i = 0; i < 100; ++i) {
        const double e = i % 2 == 1 ? i + p.spread - 0.5 : i;
        const double pos = e * 1000 * 0.16 * t + 10;
        if (pos >= r.end)
            break;
        const int G = int(pos);
        double J = j0;
        if (i >= 1) {
            const double fr = pos - G, K = std::pow(feedback, i == 1 ? 0 : e - 1) * tapFactor, N = (1 - j0) * K;
            add(G - 1, (1 - fr) * N * 0.7);
            add(G, N * 0.7);
            add(G + 1, fr * N * 0.7);
            if (i > 7)
                continue;
            J = (8 - i) * K * j0 * 0.125;
        }
        for (int k = G; k < r.end; ++k)
            add(k, r.reverb[size_t(k - G)] * J * 0.7);
    }
    for (double& v : r.graph)
        v = v * 1.4285715 / (v + 1);
    return r;
}

class DurvexGraph : public ::testing::Test
{
protected:
    DurvexGraph()
    {
        target.Create(600, 80, 1);
        target.SetClipRect(sdRect{0, 0, 600, 80});
    }
    void draw(const cParams& p, float x = 0.0f, float height = 72.0f)
    {
        graph.draw(target, x, 0.0f, p.width, height, p.balance, p.time, p.feedback, p.spread, p.size, p.decay,
                   p.damping, p.variation, 0x3080FF, 128, 0xFFFFFF, 255);
    }
    int changedPixels() const
    {
        return int(
            std::count_if(target._access_bits(), target._access_bits() + 600 * 80, [](uint32_t p) { return p != 0; }));
    }

    cDurvexGraphDrawing graph;
    sdBitmap target;
};

TEST_F(DurvexGraph, TheNoiseRowsAreTheSameOnEveryMachine)
{
    EXPECT_FALSE(graph.initialized());
    graph.init();
    ASSERT_TRUE(graph.initialized());
    ASSERT_EQ(graph.noise().size(), 3000u);
    EXPECT_EQ(graph.reverb(), std::vector<float>(500, 0.0f));
    EXPECT_EQ(graph.graph(), std::vector<float>(500, 0.0f));
    // The first values of the generator seeded with 666, worked out by hand from its recurrence.
    const float kFirst[] = {-0.15605f, -0.16215f, -0.4249f, 0.21345f, -0.4032f, -0.02195f, -0.1307f, 0.39875f};
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(graph.noise()[size_t(k)], 0.0f) << k;
    for (size_t k = 0; k < std::size(kFirst); ++k)
        EXPECT_FLOAT_EQ(graph.noise()[15 + k], kFirst[k]) << k;
    const std::vector<double> noise = referenceNoise();
    for (size_t k = 0; k < 3000; ++k)
        ASSERT_NEAR(graph.noise()[k], noise[k], 1e-5) << k;
}

TEST_F(DurvexGraph, TheResponseIsTheRecomputedOne)
{
    const cParams kCases[] = {
        {300, 0.25f, 0.537f, 0.6f, 0.5f, 0.3f, 0.2f, 0.5f, 0},
        {499, 0.5f, 0.3131f, 0.9f, 0.8f, 0.7f, 0.9f, 0.1f, 1}, // the last noise row: the tail ends early
        {600, 0.8f, 0.211f, 0.5f, 1.0f, 0.95f, 0.999f, 0.0f, 3},
        {150, 0.0f, 0.4141f, 0.3f, 0.2f, 0.0f, 0.55f, 2.0f, 2},
        {499, 1.0f, 0.777f, 1.0f, 0.5f, 0.5f, 0.35f, 1e-8f, 7},
        {499, 0.35f, 0.61f, 1.2f, 0.3f, 0.2f, 0.65f, 0.05f, -3},
    };
    for (const cParams& p : kCases) {
        draw(p);
        const cReference r = reference(p);
        for (int k = 0; k < r.end; ++k) {
            ASSERT_NEAR(graph.reverb()[size_t(k)], r.reverb[size_t(k)], 1e-5) << "width " << p.width << " at " << k;
            ASSERT_NEAR(graph.graph()[size_t(k)], r.graph[size_t(k)], 1e-5) << "width " << p.width << " at " << k;
        }
    }
}

TEST_F(DurvexGraph, TapsSpikesAndTailsFollowTheirParameters)
{
    // Time 0: taps 4 pixels apart from pixel 10; feedback 0.5 acts as 0.25. Balance 0: spikes only, each one
    // the tap's amount K on its two pixels.
    draw({499, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0});
    std::vector<float> expected(499, 0.0f);
    for (int i = 1; 10 + 4 * i < 499; ++i)
        expected[size_t(10 + 4 * i - 1)] = expected[size_t(10 + 4 * i)] = 0.9f * std::pow(0.25f, float(i - 1));
    for (size_t k = 0; k < 499; ++k)
        ASSERT_NEAR(graph.graph()[k], expected[k], 1e-5) << k;

    // Spread 1 moves every odd tap half a step later: at time 1 a step is 160 pixels.
    for (const auto& [spread, odd] : {std::pair{0.5f, 170}, std::pair{1.0f, 250}}) {
        draw({499, 0.0f, 1.0f, 0.5f, spread, 0.0f, 0.5f, 0.5f, 0});
        EXPECT_NEAR(graph.graph()[size_t(odd - 1)], 0.9f, 1e-4) << spread;
        EXPECT_NEAR(graph.graph()[size_t(odd)], 0.9f, 1e-4) << spread;
        EXPECT_NEAR(graph.graph()[329], 0.45f, 1e-4) << spread; // tap 2, feedback^1
        EXPECT_NEAR(graph.graph()[330], 0.45f, 1e-4) << spread;
    }

    // Balance 1: no spikes, only the first tap's tail, with J = 1.
    draw({499, 1.0f, 0.4f, 0.7f, 0.5f, 0.2f, 0.3f, 0.4f, 0});
    for (size_t k = 0; k < 499; ++k)
        ASSERT_NEAR(graph.graph()[k], k < 10 ? 0.0f : graph.reverb()[k - 10], 1e-5) << k;

    // Balance 0.5: no spikes, the tails of the first eight taps (feedback 1: K = 0.9 for each).
    draw({499, 0.5f, 0.0f, 1.0f, 0.5f, 0.0f, 0.3f, 0.4f, 0});
    for (int k = 0; k < 499; ++k) {
        double odds = 0.0;
        for (int i = 0; i < 8 && 10 + 4 * i <= k; ++i) {
            const double c = graph.reverb()[size_t(k - 10 - 4 * i)] * (i == 0 ? 1.0 : (8 - i) * 0.9 * 0.125) * 0.7;
            odds += c / (1 - c);
        }
        ASSERT_NEAR(graph.graph()[size_t(k)], odds * 1.4285715 / (odds + 1), 1e-5) << k;
    }

    // Size 1: an 80-pixel pre-delay; the tail starts at 0.9 (faded-in noise).
    draw({499, 1.0f, 0.4f, 0.7f, 0.5f, 1.0f, 0.3f, 0.0f, 0});
    for (size_t k = 0; k < 80; ++k)
        ASSERT_EQ(graph.reverb()[k], 0.0f) << k;
    EXPECT_FLOAT_EQ(graph.reverb()[80], 0.9f);
    // Damping 0: rate 0.1, so at pixel 30 of the tail the hyperbola is at 1 / 4.
    const double noise30 =
        graph.noise()[size_t(1 * 500 + 96 + 45 + 30)] * 0.5 + graph.noise()[size_t(2 * 500 + 96 + 75)] * 0.5;
    EXPECT_NEAR(graph.reverb()[110], (469.0 / 499.0) * (0.9 + 0.34 * noise30) / 4.0, 1e-5);
}

TEST_F(DurvexGraph, AWideGraphKeeps499ColumnsAndDraws491)
{
    const cParams wide{600, 1.0f, 0.4f, 0.7f, 0.5f, 0.0f, 0.3f, 0.0f, 0};
    draw(wide, 20.0f);
    EXPECT_GT(graph.graph()[498], 0.0f);
    // Only the columns 24 .. 24 + 490 change.
    for (int x = 0; x < 600; ++x) {
        int drawn = 0;
        for (int y = 0; y < 80; ++y)
            drawn += target._access_bits()[y * 600 + x] != 0;
        if (x < 24 || x >= 24 + 491)
            ASSERT_EQ(drawn, 0) << x;
        else
            ASSERT_GT(drawn, 0) << x;
    }
}

// Scripts supply every parameter: narrow graphs draw nothing, NaN counts as 0, taps left of the graph stay out of
// the tables.
TEST_F(DurvexGraph, BadParametersDrawNothingOrCountAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float width : {7.0f, 8.0f, 8.9f, 0.0f, -5.0f, -inf, nan}) {
        target.Create(600, 80, 1);
        draw({width, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0});
        EXPECT_EQ(changedPixels(), 0) << width;
    }
    for (const float height : {8.0f, 7.0f, -100.0f, nan}) {
        target.Create(600, 80, 1);
        draw({200, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0}, 0.0f, height);
        EXPECT_EQ(changedPixels(), 0) << height;
    }

    // A NaN parameter draws as 0 would.
    const cParams base{300, 0.3f, 0.5f, 0.6f, 0.7f, 0.4f, 0.6f, 0.2f, 1};
    float cParams::*const kFields[] = {&cParams::balance, &cParams::time,  &cParams::feedback, &cParams::spread,
                                       &cParams::size,    &cParams::decay, &cParams::damping};
    for (float cParams::*field : kFields) {
        cParams zero = base, bad = base;
        zero.*field = 0.0f;
        bad.*field = nan;
        target.Create(600, 80, 1);
        draw(zero);
        const std::vector<float> expected = graph.graph();
        const std::vector<uint32_t> pixels(target._access_bits(), target._access_bits() + 600 * 80);
        target.Create(600, 80, 1);
        draw(bad);
        EXPECT_EQ(graph.graph(), expected);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), target._access_bits()));
    }

    // Odd taps far left of the graph (a large negative spread) and huge values: nothing outside the tables.
    const cParams kWild[] = {
        {300, 0.0f, 0.5f, 0.5f, -100.0f, 0.5f, 0.5f, 0.5f, 0},
        {300, 0.3f, 0.5f, 0.5f, -inf, 0.5f, 0.5f, 0.5f, 0},
        {300, 0.3f, inf, inf, inf, inf, inf, inf, 1 << 30},
        {1e30f, -1e30f, -inf, -1e30f, 1e30f, -2, -3, -4, -1},
    };
    for (const cParams& p : kWild) {
        draw(p, 1e30f);
        draw(p, -1e30f);
        draw(p);
    }
    // Spread -100: the even taps keep their spikes.
    draw(kWild[0]);
    EXPECT_GT(graph.graph()[size_t(10 + 80 * 2)], 0.0f);
}

// Stored pictures: echoes, tails of all taps, and a single long tail.
TEST(DurvexGraphGolden, ThreeGraphs)
{
    const struct
    {
        const char* name;
        cParams p;
    } kGraphs[] = {
        {"graph_echoes", {90, 0.2f, 0.3f, 0.6f, 0.5f, 0.1f, 0.2f, 0.3f, 0}},
        {"graph_tails", {90, 0.5f, 0.2f, 0.8f, 0.9f, 0.3f, 0.6f, 0.1f, 1}},
        {"graph_single", {90, 1.0f, 0.5f, 0.5f, 0.5f, 0.6f, 0.95f, 0.0f, 2}},
    };
    cDurvexGraphDrawing graph;
    for (const auto& g : kGraphs) {
        sdBitmap picture;
        picture.Create(96, 64, 1);
        picture.DrawFilledRect(sdRect{0, 0, 96, 64}, 0x202020, 0, 255);
        picture.SetClipRect(sdRect{0, 0, 96, 64});
        graph.draw(picture, 2.0f, 2.0f, g.p.width, 60.0f, g.p.balance, g.p.time, g.p.feedback, g.p.spread, g.p.size,
                   g.p.decay, g.p.damping, g.p.variation, 0x3080FF, 160, 0xFFE080, 255);
        DravelTest::expectGoldenPicture(picture, g.name);
    }
}

} // namespace
