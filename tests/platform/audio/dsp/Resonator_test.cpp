// The resonator building blocks against their closed forms in double: note periods, capacities, the fractional
// tuning table (periods outside the line included), decay gains and tails (decay at and above 1 included), the
// dry/wet ramp, and the period of a tuned loop measured from its impulse response.

#include "platform/audio/dsp/Resonator.h"

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Resonator, NotePeriodIsTheInverseOfTheNotesCyclesPerSample)
{
    EXPECT_NEAR(Resonator::notePeriod(69.0f, 44100.0f), 44100.0 / 440.0, 1e-3);
    EXPECT_NEAR(Resonator::notePeriod(33.0f, 44100.0f), 801.818, 1e-3);
    EXPECT_NEAR(Resonator::notePeriod(-3.0f, 44100.0f), 44100.0 / 6.875, 1e-2);
    // Far outside the range: 0 above, infinity below; never NaN.
    EXPECT_EQ(Resonator::notePeriod(1e6f, 44100.0f), 0.0f);
    EXPECT_TRUE(std::isinf(Resonator::notePeriod(-1e6f, 44100.0f)));
}

TEST(Resonator, CapacityHoldsTheWholePeriodAndSaturates)
{
    const struct
    {
        float period;
        int capacity;
    } cases[] = {{801.818f, 802},
                 {6414.5f, 6415},
                 {0.2f, 1},
                 {-5.0f, 1},
                 {0.0f, 1},
                 {std::numeric_limits<float>::quiet_NaN(), 1},
                 {std::numeric_limits<float>::infinity(), INT_MAX - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Resonator::lineCapacity(c.period), c.capacity) << c.period;
}

TEST(Resonator, FractionalDelayKeepsTheFractionInItsRangeAndTheLengthInTheLine)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float period;
        int capacity;
        int length;
        double fraction;
    } cases[] = {
        {100.3f, 200, 99, 1.3},   {100.7f, 200, 100, 0.7}, {801.818f, 802, 801, 0.818}, {200.0f, 200, 198, 1.0},
        {5000.0f, 200, 198, 1.0}, {inf, 200, 198, 1.0},    {-inf, 200, 1, 1.0},         {0.2f, 200, 1, 1.0},
        {-3.0f, 200, 1, 1.0},     {1.25f, 200, 1, 0.25},   {199.5f, 200, 199, 0.5},     {std::nanf(""), 200, 198, 1.0},
    };
    for (const auto& c : cases) {
        const Resonator::cFractionalDelay d = Resonator::fractionalDelay(c.period, c.capacity);
        EXPECT_EQ(d.length, c.length) << c.period;
        EXPECT_NEAR(d.fraction, c.fraction, 1e-4) << c.period;
        EXPECT_TRUE(std::isfinite(d.period)) << c.period;
    }
}

TEST(Resonator, TuningSetsTheCoefficientAndRestartsOnlyANewLength)
{
    cFixedDelayLine line(200);
    EXPECT_FLOAT_EQ(Resonator::tuneFractional(line, 100.3f), 100.3f);
    EXPECT_EQ(line.length(), 99);
    EXPECT_NEAR(line.allpassCoefficient, -0.3 / 2.3, 1e-5);
    line.push(0.5f);
    line.allpassOutput = 0.25f;
    // Same whole length, new fraction: the line keeps ringing.
    Resonator::tuneFractional(line, 100.4f);
    EXPECT_NEAR(line.allpassCoefficient, -0.4 / 2.4, 1e-5);
    EXPECT_EQ(line.allpassOutput, 0.25f);
    // A new length restarts it empty.
    EXPECT_FLOAT_EQ(Resonator::tuneFractional(line, 100.7f), 100.7f);
    EXPECT_EQ(line.length(), 100);
    EXPECT_EQ(line.allpassOutput, 0.0f);
    // Beyond the line: the realised loop is capacity - 1.
    EXPECT_FLOAT_EQ(Resonator::tuneFractional(line, 1e9f), 199.0f);
}

TEST(Resonator, DecayGainLosesFortyEightDecibelsPerSecondTimesOneMinusDecay)
{
    const float sr = 44100.0f;
    const struct
    {
        float decay, period;
    } cases[] = {{0.8f, 801.818f}, {0.0f, 100.0f}, {0.5f, 6414.5f}, {0.99f, 37.0f}, {-3.0f, 500.0f}};
    for (const auto& c : cases) {
        const double expected = std::pow(10.0, (c.decay - 1.0) * 48.0 / (sr / c.period) / 20.0);
        EXPECT_NEAR(Resonator::decayGain(c.decay, sr, c.period), expected, 1e-6) << c.decay;
    }
    // At and above 1 the loop holds its level, never grows; a period of no length counts as one sample.
    for (float decay : {1.0f, 2.0f, 1e30f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(Resonator::decayGain(decay, sr, 801.818f), 1.0f) << decay;
    EXPECT_NEAR(Resonator::decayGain(0.0f, sr, 0.0f), std::pow(10.0, -48.0 / sr / 20.0), 1e-7);
}

TEST(Resonator, TailIsTwoAndAHalfSecondsOverOneMinusDecayAndEndlessFromOne)
{
    const struct
    {
        float decay, sampleRate;
        int frames;
    } cases[] = {
        {0.8f, 44100.0f, 551250},
        {0.0f, 44100.0f, 110250},
        {0.0f, 96000.0f, 240000},
        {-1.0f, 44100.0f, 0},
        {-0.5f, 44100.0f, 0},
        {1.0f, 44100.0f, Resonator::kEndlessTail},
        {2.0f, 44100.0f, Resonator::kEndlessTail},
        {0.9999999f, 96000.0f, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resonator::tailFrames(c.decay, c.sampleRate), c.frames) << c.decay;
    // 8614 batches of 64 at the default decay.
    EXPECT_EQ((Resonator::tailFrames(0.8f, 44100.0f) + 63) / 64, 8614);
}

TEST(Resonator, RampGlidesOverOneBatchAndReachesItsTargetsAtTheLastSample)
{
    Resonator::cDryWetRamp ramp;
    std::array<float, 64> dry{}, wet{};
    ramp.setTargets(0.9f, 0.1f);
    ramp.batchGains(dry, wet);
    // The first batch starts at its targets.
    EXPECT_EQ(dry[0], 0.9f);
    EXPECT_EQ(wet[0], 0.1f);
    ramp.setTargets(0.5f, 0.3f);
    ramp.batchGains(dry, wet);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(dry[static_cast<size_t>(i)], 0.9 - 0.4 * (i + 1) / 64.0, 1e-6) << i;
        EXPECT_NEAR(wet[static_cast<size_t>(i)], 0.1 + 0.2 * (i + 1) / 64.0, 1e-6) << i;
    }
    EXPECT_EQ(dry[63], 0.5f);
    EXPECT_EQ(wet[63], 0.3f);
    ramp.batchGains(dry, wet);
    EXPECT_EQ(dry[0], 0.5f);
    // After a silent stop the next change starts at its targets.
    ramp.setTargets(1.0f, 0.0f);
    ramp.skipRamp();
    ramp.batchGains(dry, wet);
    EXPECT_EQ(wet[0], 0.0f);
}

// The loop of a resonator with gain 1, driven by a smooth pulse: the pulses come back every period with alternating
// sign, so the autocorrelation peaks at every even multiple of it. The pulse is wide enough to stay in the band where
// the all-pass delays by its fraction, and the periods long enough that neighbouring pulses do not overlap.
double measuredPeriod(float period)
{
    cFixedDelayLine line(Resonator::lineCapacity(period) + 1);
    Resonator::tuneFractional(line, period);
    const int repeats = 20;
    // Ends between two pulses: a pulse cut in half would tilt the correlation.
    const size_t frames = static_cast<size_t>(period * (repeats + 2.5f)) + 40;
    std::vector<double> h(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double d = static_cast<double>(n) - 40.0;
        const float x = static_cast<float>(std::exp(-d * d / 128.0));
        const float ap = Resonator::allpass(line, line.front());
        line.push(Resonator::feedbackSample(x, 1.0f, ap));
        h[n] = ap;
    }
    auto correlation = [&](int lag) {
        double sum = 0.0;
        for (size_t n = 0; n + static_cast<size_t>(lag) < frames; ++n)
            sum += h[n] * h[n + static_cast<size_t>(lag)];
        return sum;
    };
    const int guess = static_cast<int>(std::lround(repeats * static_cast<double>(period)));
    int best = guess;
    for (int lag = guess - 3; lag <= guess + 3; ++lag)
        if (correlation(lag) > correlation(best))
            best = lag;
    const double a = correlation(best - 1), b = correlation(best), c = correlation(best + 1);
    return (best + 0.5 * (a - c) / (a - 2.0 * b + c)) / repeats;
}

TEST(Resonator, TunedLoopRingsAtItsFractionalPeriod)
{
    for (int k = 0; k < 20; ++k) {
        const float period = 100.0f + 15.37f * static_cast<float>(k);
        EXPECT_NEAR(measuredPeriod(period), period, 0.01) << period;
    }
}

} // namespace
