/*
 * Tests the noise generator by running it beside Reference, a double-precision model of the same
 * steps, and by checking single properties on its data fields. Parameters and running state share
 * one struct: NoiseGen_SetParams fills the coefficients, NoiseGen_Reset sets the random words and
 * clears the envelope and smoothers, and NoiseGen_GetValue advances that state by one value. A
 * call therefore affects the ones after it, and comparisons need both sides seeded alike and
 * stepped equally often.
 */
#include "platform/audio/dsp/NoiseGen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The rate at which the skew's rate correction vanishes, since 689.0625 / rate - 1 is then 0. It
// is exact in binary, which the exact skew comparison further down needs.
constexpr float kBatchRate = 689.0625f;

// The generator's arithmetic once more in double precision, written out from the formulas rather than shared with
// the code under test, so the float results can be checked to within rounding.
struct Reference
{
    double envelope = 0, smooth1 = 0, smooth2 = 0;
    uint32_t a = 0, b = 0;
    bool bipolar = false;
    double releaseCoef = 0, smoothCoef = 0, skew = 0, gain = 0;

    // The corner frequency cancels heavily near 0.2..0.5, so its single-precision evaluation order is part of
    // the result and is kept here.
    static double corner(double control)
    {
        // Worked values: control 0 gives 20000 Hz, 0.5 gives 20000 - 20000 * 0.49995 / 0.5 = 2 Hz,
        // and 1 gives 0 Hz. Regrouping the terms of the next line would change the rounding.
        const float x = static_cast<float>(control);
        return 20000.0f + 20000.0f * (-0.9999f * x) / ((0.9998f * x + 1.0f) + (-0.9999f));
    }

    void reset(int seed)
    {
        envelope = smooth1 = smooth2 = 0;
        a = 0x67452301u;
        // The product wraps modulo 2^32 and is taken before the xor, so negative seeds are well
        // defined: -1 becomes 0xFFFFFBFF, and the xor gives 0x6FCDAF88.
        b = static_cast<uint32_t>(seed) * 1025u ^ 0x90325477u;
    }

    void setParams(double level, double sparseness, double smoothing, double hold, bool bip, double rate)
    {
        const double twoPi = 2.0 * std::numbers::pi;
        bipolar = bip;
        // One-pole coefficient for a corner frequency: 0 Hz gives 0, which freezes the filter, and
        // a corner far above the rate gives nearly 1, which passes the input straight through.
        smoothCoef = 1.0 - std::exp(-twoPi * corner(smoothing) / rate);
        releaseCoef = 1.0 - std::exp(-twoPi * corner(hold) / rate);
        // Without sparseness this is 0.5, the value that leaves the distribution uniform. The rate
        // correction fades in and is complete from a sparseness of 1/6; at 0.5 and twice the
        // neutral rate the skew is 0.5 / 256 * 0.5, about 0.00098.
        skew = 0.5 * std::pow(1.0 - sparseness, 8) *
               ((689.0625 / rate - 1.0) * (1.0 - std::pow(1.0 - std::clamp(6.0 * sparseness, 0.0, 1.0), 3)) + 1.0);
        // Makes up for the level lost to sparseness: 1/16 at none, reaching the limit of 1 at
        // about 0.8. The clamp also handles a sparseness of 1, where the power is infinite.
        const double comp = std::clamp(0.0625 * std::pow(1.0 - sparseness, -1.7), 0.0, 1.0);
        const double c = std::pow(1.0 - hold, 3) * sparseness * smoothing;
        // The 0.02 keeps the bipolar divisor above zero at full smoothing, where the other terms
        // cancel: the divisor is then 0.02, a boost of 50. Without smoothing the power term is 0
        // and the divisor is 1.
        const double loudness =
            bip ? (1.0 + 11.0 * c) / (1.0 + std::pow(smoothing, 0.05) *
                                                ((0.02 - smoothCoef) * std::pow(smoothing, 3) + smoothCoef - 1.0))
                : 1.0 + 21.0 * c;
        gain = comp * loudness * level;
    }

    double next()
    {
        // The order matters: b adds the a that was just changed. Both words wrap at 32 bits, and b
        // is then read as signed.
        a ^= b;
        b += a;
        const double r = static_cast<int32_t>(b);
        const double u = bipolar ? 2.0 * r / 4294967296.0 : r / 4294967296.0 + 0.5;
        // Bends the uniform value towards 0 when the skew is below 0.5, keeping 0 and 1 in place;
        // a unipolar 0.5 maps to the skew itself. For negative u and a skew above 0.5 the divisor
        // can reach or cross zero, hence the clamp that follows.
        double y = u * skew / ((2.0 * skew - 1.0) * u + 1.0 - skew);
        y = std::clamp(y, bipolar ? -1.0 : 0.0, 1.0);
        double m = std::fabs(y);
        if (envelope > m)
            m = envelope + (m - envelope) * releaseCoef;
        // The envelope jumps up to a larger magnitude at once and falls only by the release
        // coefficient. The sign below comes from the new value, so a held peak can still change
        // sign.
        envelope = m;
        const double value = y < 0 ? -m : m;
        // The second smoother reads the first after its update, so with a coefficient of 1 a value
        // passes both within the same step.
        smooth1 += (value - smooth1) * smoothCoef;
        smooth2 += (smooth1 - smooth2) * smoothCoef;
        return std::clamp(smooth2 * gain, -1.0, 1.0);
    }
};

// Advances the caller's data, so a second call continues the sequence instead of repeating it.
std::vector<float> run(cNoiseGenData& data, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back(NoiseGen_GetValue(&data));
    return values;
}

// Recovers the corner frequency from a one-pole coefficient.
double cornerOf(float coefficient, double rate)
{
    return -std::log(1.0 - coefficient) * rate / (2.0 * std::numbers::pi);
}

TEST(NoiseGen, ResetSeedsTheGeneratorAndKeepsTheParameters)
{
    cNoiseGenData data;
    NoiseGen_SetParams(&data, 0.7f, 0.2f, 0.3f, 0.4f, true, kBatchRate);
    const cNoiseGenData params = data;
    // Dirties the state first, so the zeros checked below must come from the reset.
    data.envelope = data.smooth1 = data.smooth2 = 0.5f;

    const struct
    {
        int seed;
        uint32_t rngB;
    } cases[] = {{0, 0x90325477u}, {1, 0x90325076u}, {-1, 0x6FCDAF88u}, {12345, 0x90F3404Eu}};
    for (const auto& c : cases) {
        NoiseGen_Reset(&data, c.seed);
        EXPECT_EQ(data.rngA, 0x67452301u);
        EXPECT_EQ(data.rngB, c.rngB) << c.seed;
        EXPECT_EQ(data.envelope, 0.0f);
        EXPECT_EQ(data.smooth1, 0.0f);
        EXPECT_EQ(data.smooth2, 0.0f);
        EXPECT_EQ(data.bipolar, params.bipolar);
        EXPECT_EQ(data.releaseCoef, params.releaseCoef);
        EXPECT_EQ(data.smoothCoef, params.smoothCoef);
        EXPECT_EQ(data.skew, params.skew);
        EXPECT_EQ(data.gain, params.gain);
    }
}

TEST(NoiseGen, ControlsMapToCornerFrequencies)
{
    const struct
    {
        float control;
        double hz;
        double tolerance;
    } cases[] = {{0.0f, 20000.0, 1.0}, {0.01f, 196.0, 0.5}, {0.1f, 18.0, 0.1}, {0.5f, 2.0, 1e-3}};
    // High enough that a 20000 Hz corner gives a coefficient of about 0.72. At kBatchRate it would
    // round to 1, and cornerOf would take the logarithm of 0.
    const double rate = 100000.0;
    for (const auto& c : cases) {
        cNoiseGenData data;
        NoiseGen_SetParams(&data, 1.0f, 0.0f, c.control, c.control, false, static_cast<float>(rate));
        EXPECT_NEAR(cornerOf(data.smoothCoef, rate), c.hz, c.tolerance) << c.control;
        EXPECT_NEAR(cornerOf(data.releaseCoef, rate), c.hz, c.tolerance) << c.control;
    }
    // A control of 1 stops the smoothers and the release completely.
    cNoiseGenData data;
    NoiseGen_SetParams(&data, 1.0f, 0.0f, 1.0f, 1.0f, false, kBatchRate);
    EXPECT_EQ(data.smoothCoef, 0.0f);
    EXPECT_EQ(data.releaseCoef, 0.0f);
}

TEST(NoiseGen, ParametersMatchTheReference)
{
    // 0.1 lies where the rate correction is still fading in, 0.5 is past that point, and 0.9 also
    // reaches the limit of the level compensation.
    const float sparsenesses[] = {0.0f, 0.1f, 0.5f, 0.9f};
    const float rates[] = {172.265625f, kBatchRate, 2756.25f};
    for (bool bipolar : {false, true})
        for (float sparseness : sparsenesses)
            for (float rate : rates) {
                cNoiseGenData data;
                NoiseGen_SetParams(&data, 0.8f, sparseness, 0.3f, 0.2f, bipolar, rate);
                Reference ref;
                ref.setParams(0.8, sparseness, 0.3, 0.2, bipolar, rate);
                const auto label = ::testing::Message()
                                   << "bipolar " << bipolar << " sparseness " << sparseness << " rate " << rate;
                EXPECT_EQ(data.bipolar, bipolar) << label;
                EXPECT_NEAR(data.skew, ref.skew, 1e-5 * std::max(1.0, ref.skew)) << label;
                EXPECT_NEAR(data.gain, ref.gain, 1e-5 * std::max(1.0, ref.gain)) << label;
                EXPECT_NEAR(data.smoothCoef, ref.smoothCoef, 1e-6) << label;
                EXPECT_NEAR(data.releaseCoef, ref.releaseCoef, 1e-6) << label;
            }

    cNoiseGenData data;
    // No sparseness: uniform, and the unipolar gain is a sixteenth of the level.
    NoiseGen_SetParams(&data, 0.8f, 0.0f, 0.3f, 0.2f, false, 2756.25f);
    EXPECT_EQ(data.skew, 0.5f);
    EXPECT_EQ(data.gain, 0.0625f * 0.8f);
    // At the neutral rate the skew is the (1 - sparseness)^8 term alone.
    NoiseGen_SetParams(&data, 1.0f, 0.5f, 0.0f, 0.0f, false, kBatchRate);
    EXPECT_EQ(data.skew, 0.5f / 256.0f);
}

TEST(NoiseGen, FirstValuesFollowTheGeneratorWords)
{
    // Seed 0 gives these first samples of the generator; with no sparseness, smoothing or hold each value is the
    // uniform value itself times the gain of 1/16.
    const double samples[] = {-2018915347.0, -125269880.0, -2132886373.0, -1989720797.0};
    for (bool bipolar : {false, true}) {
        cNoiseGenData data;
        NoiseGen_SetParams(&data, 1.0f, 0.0f, 0.0f, 0.0f, bipolar, kBatchRate);
        // The expected values hold only if the smoothers pass their input through unchanged, which
        // takes a coefficient of exactly 1.
        ASSERT_EQ(data.smoothCoef, 1.0f);
        NoiseGen_Reset(&data, 0);
        for (double r : samples) {
            const double uniform = bipolar ? 2.0 * r / 4294967296.0 : r / 4294967296.0 + 0.5;
            EXPECT_NEAR(NoiseGen_GetValue(&data), 0.0625 * uniform, 1e-7) << "bipolar " << bipolar << " r " << r;
        }
    }
}

TEST(NoiseGen, SequencesMatchTheReference)
{
    const struct
    {
        float level, sparseness, smoothing, hold;
        float rate;
        int seed;
    } cases[] = {
        {1.0f, 0.3f, 0.2f, 0.4f, kBatchRate, 7},
        {0.5f, 0.05f, 0.05f, 0.9f, 344.53125f, -3},
        {1.0f, 0.8f, 0.6f, 0.1f, 1378.125f, 99},
    };
    for (const auto& c : cases)
        for (bool bipolar : {false, true}) {
            cNoiseGenData data;
            NoiseGen_SetParams(&data, c.level, c.sparseness, c.smoothing, c.hold, bipolar, c.rate);
            NoiseGen_Reset(&data, c.seed);
            Reference ref;
            ref.setParams(c.level, c.sparseness, c.smoothing, c.hold, bipolar, c.rate);
            ref.reset(c.seed);
            for (int i = 0; i < 300; ++i) {
                const float value = NoiseGen_GetValue(&data);
                const double expected = ref.next();
                // A relative bound plus a small absolute one, because near zero the relative part
                // alone would be tighter than float rounding allows.
                ASSERT_NEAR(value, expected, 1e-5 * std::fabs(expected) + 1e-7)
                    << "seed " << c.seed << " bipolar " << bipolar << " step " << i;
                ASSERT_GE(value, bipolar ? -1.0f : 0.0f);
                ASSERT_LE(value, 1.0f);
            }
        }
}

TEST(NoiseGen, SameSeedRepeatsAndOtherSeedsDiffer)
{
    cNoiseGenData first, second;
    for (auto* data : {&first, &second}) {
        NoiseGen_SetParams(data, 1.0f, 0.2f, 0.1f, 0.3f, true, kBatchRate);
        NoiseGen_Reset(data, 42);
    }
    const std::vector<float> values = run(first, 1000);
    EXPECT_EQ(run(second, 1000), values);

    // The first generator has run 1000 steps by now, so equality shows that a reset leaves no
    // trace of the earlier envelope or smoothers.
    NoiseGen_Reset(&first, 42);
    EXPECT_EQ(run(first, 1000), values);

    NoiseGen_Reset(&second, 43);
    EXPECT_NE(run(second, 1000), values);
}

TEST(NoiseGen, LevelZeroIsSilent)
{
    for (bool bipolar : {false, true}) {
        cNoiseGenData data;
        NoiseGen_SetParams(&data, 0.0f, 0.3f, 0.2f, 0.1f, bipolar, kBatchRate);
        NoiseGen_Reset(&data, 5);
        for (float v : run(data, 200))
            ASSERT_EQ(v, 0.0f);
    }
}

TEST(NoiseGen, FullHoldNeverLetsTheEnvelopeFall)
{
    for (bool bipolar : {false, true}) {
        cNoiseGenData data;
        NoiseGen_SetParams(&data, 1.0f, 0.5f, 0.0f, 1.0f, bipolar, kBatchRate);
        NoiseGen_Reset(&data, 11);
        float previous = 0.0f;
        for (int i = 0; i < 500; ++i) {
            NoiseGen_GetValue(&data);
            // Full hold makes the release coefficient 0, so the envelope can only stay or rise to
            // a new peak.
            ASSERT_GE(data.envelope, previous) << "bipolar " << bipolar << " step " << i;
            previous = data.envelope;
        }
        // An envelope stuck at 0 would pass the loop, so it must have risen.
        EXPECT_GT(previous, 0.0f);
    }
}

TEST(NoiseGen, FullSmoothingHoldsTheLastValue)
{
    // Unipolar without sparseness the gain does not depend on the smoothing, so the output stays exactly put.
    cNoiseGenData data;
    NoiseGen_SetParams(&data, 1.0f, 0.0f, 0.0f, 0.0f, false, kBatchRate);
    NoiseGen_Reset(&data, 3);
    const float last = run(data, 10).back();
    ASSERT_GT(last, 0.0f);
    // Changes the parameters in mid-sequence without a reset. The smoothers keep their contents
    // and now have a coefficient of 0, so new random values no longer reach the output.
    NoiseGen_SetParams(&data, 1.0f, 0.0f, 1.0f, 0.0f, false, kBatchRate);
    for (float v : run(data, 50))
        ASSERT_EQ(v, last);
}

TEST(NoiseGen, ZeroOverZeroSkewGivesZeroNotNaN)
{
    // Skew 0 with a uniform value of exactly 1, and skew 1 with exactly 0.
    const struct
    {
        float skew;
        uint32_t rngA;
    } cases[] = {{0.0f, 0x7FFFFFFFu}, {1.0f, 0x80000000u}};
    for (const auto& c : cases) {
        cNoiseGenData data;
        data.skew = c.skew;
        data.smoothCoef = 1.0f;
        data.releaseCoef = 1.0f;
        data.gain = 1.0f;
        data.rngA = c.rngA;
        // With rngB at 0 the first step copies rngA into it. 0x7FFFFFFF then gives a uniform value
        // that rounds to 1 in float, and 0x80000000 gives -0.5 + 0.5 = 0; with their skews both
        // make the shaping formula 0 / 0.
        data.rngB = 0;
        EXPECT_EQ(NoiseGen_GetValue(&data), 0.0f) << c.skew;
        EXPECT_FALSE(std::isnan(data.envelope));
        // A NaN caught in the envelope or a smoother would feed back into later values, so a
        // second one is drawn.
        EXPECT_FALSE(std::isnan(NoiseGen_GetValue(&data)));
    }
}

} // namespace
