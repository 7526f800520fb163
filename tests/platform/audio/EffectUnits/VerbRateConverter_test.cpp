// The reverb's rate converters: impulse responses against their taps, DC gains, both channels alike from the shared
// index, and a decimate-then-interpolate chain by 2 against a double-precision model of the same taps.

#include "platform/audio/EffectUnits/VerbRateConverter.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kHalfBandTaps[15] = {-0.00346141, 0, 0.0392996, 0, -0.146707, 0, 0.61239,    1,
                                      0.61239,     0, -0.146707, 0, 0.0392996, 0, -0.00346141};

// The two channels of a converter's run: left the given signal, right the same negated.
struct cVerbSignals
{
    std::vector<float> fLeft, fRight;
    explicit cVerbSignals(size_t n) : fLeft(n), fRight(n) {}
    float* const* pointers()
    {
        fPointers[0] = fLeft.data();
        fPointers[1] = fRight.data();
        return fPointers;
    }
    float* fPointers[2] = {};
};

cVerbSignals impulse(size_t n, size_t at)
{
    cVerbSignals s(n);
    s.fLeft[at] = 1.0f;
    s.fRight[at] = -1.0f;
    return s;
}

// Runs convert in blocks of `block` host frames (factor: 2 or 4; down: input at the host rate).
template <typename F>
cVerbSignals runConverter(cVerbRateConverter& converter, cVerbSignals in, int factor, bool down, int block, F convert)
{
    const size_t hostFrames = down ? in.fLeft.size() : in.fLeft.size() * size_t(factor);
    cVerbSignals out(down ? hostFrames / size_t(factor) : hostFrames);
    for (size_t start = 0; start < hostFrames; start += size_t(block)) {
        const size_t inAt = down ? start : start / size_t(factor);
        const size_t outAt = down ? start / size_t(factor) : start;
        const float* ins[2] = {in.fLeft.data() + inAt, in.fRight.data() + inAt};
        float* outs[2] = {out.fLeft.data() + outAt, out.fRight.data() + outAt};
        (converter.*convert)(ins, outs, block, 2);
    }
    return out;
}

TEST(VerbRateConverter, DecimatorImpulseResponsesAreTheirTaps)
{
    // By 2: output j weighs x[2j + 1 - k] by half the tap k.
    for (size_t at : {40u, 41u}) {
        cVerbRateConverter converter;
        converter.clear();
        const auto out = runConverter(converter, impulse(128, at), 2, true, 16, &cVerbRateConverter::inputDownsample2x);
        for (size_t j = 0; j < out.fLeft.size(); ++j) {
            const long k = long(2 * j + 1) - long(at);
            const double expected = k >= 0 && k < 15 ? 0.5 * kHalfBandTaps[k] : 0.0;
            EXPECT_NEAR(out.fLeft[j], expected, 1e-7) << at << ": " << j;
            EXPECT_EQ(out.fRight[j], -out.fLeft[j]);
        }
    }
    // By 4: output j weighs x[4j - k] by a quarter of the tap k (seven taps; the three newer frames wait for the next
    // output), DC gain about 1.028.
    const double quarter[7] = {0.183443, 0.516773, 0.855737, 1, 0.855737, 0.516773, 0.183443};
    double dc = 0.0;
    for (double w : quarter)
        dc += 0.25 * w;
    EXPECT_NEAR(dc, 1.028, 1e-3);
    for (size_t at : {40u, 41u, 42u, 43u}) {
        cVerbRateConverter converter;
        converter.clear();
        const auto out = runConverter(converter, impulse(128, at), 4, true, 32, &cVerbRateConverter::inputDownsample4x);
        for (size_t j = 0; j < out.fLeft.size(); ++j) {
            const long k = long(4 * j) - long(at);
            const double expected = k >= 0 && k < 7 ? 0.25 * quarter[k] : 0.0;
            EXPECT_NEAR(out.fLeft[j], expected, 1e-7) << at << ": " << j;
        }
    }
}

TEST(VerbRateConverter, InterpolatorImpulseResponsesAreTheirTaps)
{
    // By 2: the even outputs carry the half-band's odd taps, the odd ones the centre, three frames late.
    cVerbRateConverter converter;
    converter.clear();
    const auto by2 = runConverter(converter, impulse(64, 20), 2, false, 16, &cVerbRateConverter::outputUpsample2x);
    for (size_t t = 0; t < by2.fLeft.size(); ++t) {
        const long k = long(t) - 40;
        const double expected = k >= 0 && k < 15 ? kHalfBandTaps[14 - k] : 0.0;
        EXPECT_NEAR(by2.fLeft[t], expected, 1e-7) << t;
        EXPECT_EQ(by2.fRight[t], -by2.fLeft[t]);
    }
    // By 4: x[j] reaches out[4j + 3], then four outputs per later frame up to x[j - 4].
    const double weights[5][4] = {{0, 0, 0, -0.015},
                                  {-0.0531, -0.0744, 0, 0.2351},
                                  {0.5621, 0.8732, 1, 0.8732},
                                  {0.5621, 0.2351, 0, -0.0744},
                                  {-0.0531, -0.015, 0, 0}};
    converter.clear();
    const auto by4 = runConverter(converter, impulse(64, 20), 4, false, 32, &cVerbRateConverter::outputUpsample4x);
    for (size_t t = 0; t < by4.fLeft.size(); ++t) {
        const long late = long(t / 4) - 20;
        const double expected = late >= 0 && late < 5 ? weights[late][t % 4] : 0.0;
        EXPECT_NEAR(by4.fLeft[t], expected, 1e-7) << t;
    }
}

// Noise decimated and interpolated again by 2, in blocks of different lengths, against the same taps in double
// precision.
TEST(VerbRateConverter, ChainByTwoFollowsADoubleModel)
{
    const size_t n = 4096;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    cVerbSignals in(n);
    for (size_t t = 0; t < n; ++t) {
        in.fLeft[t] = d(rng);
        in.fRight[t] = d(rng);
    }
    std::vector<double> low(n / 2), model(n);
    for (size_t j = 0; j < n / 2; ++j)
        for (int k = 0; k < 15; ++k) {
            const long t = long(2 * j + 1) - k;
            low[j] += t >= 0 ? 0.5 * kHalfBandTaps[k] * in.fLeft[size_t(t)] : 0.0;
        }
    for (size_t j = 0; j < n / 2; ++j) {
        for (int k = 0; k < 4; ++k) {
            const long a = long(j) - k, b = long(j) - 7 + k;
            model[2 * j] += kHalfBandTaps[2 * k] * ((a >= 0 ? low[size_t(a)] : 0.0) + (b >= 0 ? low[size_t(b)] : 0.0));
        }
        model[2 * j + 1] = j >= 3 ? low[j - 3] : 0.0;
    }
    for (int block : {8, 64, 256}) {
        cVerbRateConverter converter;
        converter.clear();
        const auto half = runConverter(converter, in, 2, true, block, &cVerbRateConverter::inputDownsample2x);
        const auto back = runConverter(converter, half, 2, false, block, &cVerbRateConverter::outputUpsample2x);
        double worst = 0.0;
        for (size_t t = 0; t < n; ++t)
            worst = std::max(worst, std::abs(back.fLeft[t] - model[t]));
        EXPECT_LT(worst, 2e-6) << block;
    }
}

} // namespace
