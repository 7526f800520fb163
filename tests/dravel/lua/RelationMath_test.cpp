/*
 * Pins the results of the relation formulas to values worked out by hand: curves, gain inverses,
 * quantising, bipolar gain, splits, products, blending and range maps. The tests share no state
 * and can run in any order. Where pow or log10 adds rounding, a tolerance replaces the closer
 * comparison.
 */
#include "dravel/lua/RelationMath.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace RelationMath;

TEST(RelationMath, CurveEndsAndShape)
{
    for (float k : {0.1f, 0.5f, 0.8f, 0.99f}) {
        EXPECT_FLOAT_EQ(curve(0.0f, k), 0.0f) << k;
        EXPECT_FLOAT_EQ(curve(1.0f, k), 1.0f) << k;
    }
    EXPECT_FLOAT_EQ(curve(0.3f, 0.5f), 0.3f);
    // At the midpoint the curve gives its own constant, so 0.5 is the straight line, larger
    // constants bend it up and smaller ones down.
    EXPECT_FLOAT_EQ(curve(0.5f, 0.8f), 0.8f); // rises early
    EXPECT_FLOAT_EQ(curve(0.5f, 0.2f), 0.2f); // rises late
}

TEST(RelationMath, GainInversesMapTheCurvesBack)
{
    EXPECT_FLOAT_EQ(gainToSlider(std::pow(10.0f, 0.5f)), 1.0f);
    EXPECT_NEAR(gainToSlider(std::pow(10.0f, -1.0f / 60.0f)), 0.75f, 1e-5f);
    // The logarithm heads for minus infinity as the gain nears 0, so tiny gains and 0 itself must
    // end at exactly 0.
    EXPECT_EQ(gainToSlider(3.7e-7f), 0.0f);
    EXPECT_EQ(gainToSlider(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(gainToKnob(1.0f), 0.5f);
    EXPECT_EQ(gainToKnob(4.5e-11f), 0.0f);
    // Gains above +10 dB are clamped there.
    EXPECT_FLOAT_EQ(gainToSlider(100.0f), 1.0f);
}

TEST(RelationMath, Quantise)
{
    EXPECT_FLOAT_EQ(quantise(3.4f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ(quantise(0.3f, 8.0f), 2.0f);
    // A tie goes up: 2.5 + 0.5 is 3.0, which truncation keeps.
    EXPECT_FLOAT_EQ(quantise(2.5f, 1.0f), 3.0f);
    EXPECT_FLOAT_EQ(quantise(-0.7f, 1.0f), 0.0f); // truncation toward zero after adding 0.5
}

TEST(RelationMath, BipolarGain)
{
    struct
    {
        float v;
        // The exponent is the level in dB divided by 20: the lower end gives -24 / 20 = -1.2, the
        // centre 0 dB, and 0.75 lies halfway to +12 dB, so 6 / 20 = 0.3.
        float exponent;
    } cases[] = {{0.0f, -1.2f}, {0.25f, -0.6f}, {0.5f, 0.0f}, {0.75f, 0.3f}, {1.0f, 0.6f}};
    for (const auto& c : cases)
        EXPECT_NEAR(bipolarGain(c.v, -24.0f, 12.0f, 0.5f, 0.5f), std::pow(10.0f, c.exponent), 1e-5f) << c.v;
    // Equal curves are point-symmetric about the centre: d(0.5 - a) = -d(0.5 + a) for equal ranges.
    const float lo = std::log10(bipolarGain(0.2f, -12.0f, 12.0f, 0.8f, 0.8f));
    const float hi = std::log10(bipolarGain(0.8f, -12.0f, 12.0f, 0.8f, 0.8f));
    EXPECT_NEAR(lo, -hi, 1e-5f);
}

TEST(RelationMath, Split)
{
    // The first part stays at 1 up to the middle and then falls to 0, while the second rises to 1
    // at the middle and stays there, so both are full at 0.5.
    EXPECT_FLOAT_EQ(splitFirst(0.25f), 1.0f);
    EXPECT_FLOAT_EQ(splitSecond(0.25f), 0.5f);
    EXPECT_FLOAT_EQ(splitFirst(0.75f), 0.5f);
    EXPECT_FLOAT_EQ(splitSecond(0.75f), 1.0f);
    EXPECT_FLOAT_EQ(splitFirst(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(splitSecond(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(splitFirst(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(splitSecond(0.0f), 0.0f);
}

TEST(RelationMath, CurvedProduct)
{
    EXPECT_FLOAT_EQ(curvedProduct(0.3f, 0.5f, 0.6f, 0.5f, 0.9f, 0.5f), 0.3f * 0.6f * 0.9f);
    EXPECT_FLOAT_EQ(curvedProduct(0.5f, 0.8f, 1.0f, 0.5f, 0.5f, 0.2f), 0.8f * 0.2f);
}

TEST(RelationMath, BlendTable)
{
    // Comparisons with NaN are false, so a NaN selector has to end in the same row as 1.0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct
    {
        float s;
        float expected;
    } cases[] = {{0.2f, 1.0f}, {0.25f, 1.0f}, {0.4f, 0.4f},  {0.55f, 0.4f}, {0.7f, 1.0f},
                 {0.8f, 1.0f}, {0.88f, 0.3f}, {0.93f, 0.8f}, {1.0f, 0.3f},  {nan, 0.3f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(blend(c.s, 0.8f, 0.5f), c.expected) << c.s;
    // The rows that differ from their neighbours only outside 0 .. 1.
    EXPECT_FLOAT_EQ(blend(0.8f, -0.8f, -0.5f), -1.0f);
    EXPECT_FLOAT_EQ(blend(0.7f, -0.8f, -0.5f), 0.0f);
    EXPECT_FLOAT_EQ(blend(0.88f, 0.8f, 0.9f), 0.08f);
    EXPECT_FLOAT_EQ(blend(0.93f, 0.8f, -0.5f), 0.4f);
}

TEST(RelationMath, RangeMaps)
{
    EXPECT_FLOAT_EQ(rangeMap(0.5f, 0.2f, 0.8f, 100.0f, 200.0f, 0.5f), 150.0f);
    // Inputs outside 0.2 .. 0.8 stop at the ends of the output range instead of being
    // extrapolated.
    EXPECT_FLOAT_EQ(rangeMap(0.0f, 0.2f, 0.8f, 100.0f, 200.0f, 0.5f), 100.0f);
    EXPECT_FLOAT_EQ(rangeMap(1.0f, 0.2f, 0.8f, 100.0f, 200.0f, 0.5f), 200.0f);
    EXPECT_FLOAT_EQ(rangeMap(0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0.8f), 0.8f);
    EXPECT_FLOAT_EQ(threePointMap(0.25f, 0.0f, 1.0f, 4.0f, 0.5f, 0.5f), 0.5f);
    // The upper half runs from 1 to 4, and 0.75 is halfway through it: 1 + 0.5 * 3 = 2.5.
    EXPECT_FLOAT_EQ(threePointMap(0.75f, 0.0f, 1.0f, 4.0f, 0.5f, 0.5f), 2.5f);
    EXPECT_FLOAT_EQ(threePointMap(0.5f, 0.0f, 1.0f, 4.0f, 0.2f, 0.2f), 1.0f);
}
