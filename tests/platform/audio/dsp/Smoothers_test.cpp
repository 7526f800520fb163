#include "platform/audio/dsp/BatchRamp.h"
#include "platform/audio/dsp/OnePoleLowpass.h"
#include "platform/audio/dsp/SaturatingInt.h"
#include "platform/audio/dsp/SlewSmoother.h"
#include "tests/support/dsp_ref/EffectConventionsRef.h"

#include <climits>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

TEST(saturatingInt, TruncatesInRangeAndSaturatesOutside)
{
    struct Case
    {
        float value;
        int want;
    };
    const Case cases[] = {{2.7f, 2},           {-2.7f, -2},          {3e9f, INT_MAX}, {-3e9f, INT_MIN},
                          {INFINITY, INT_MAX}, {-INFINITY, INT_MIN}, {NAN, 42},       {2147483520.0f, 2147483520}};
    for (const Case& c : cases) {
        EXPECT_EQ(saturatingInt(c.value, 42), c.want) << c.value;
    }
}

TEST(cSlewSmoother, TakesTheFirstTargetThenMovesByAtMostTheMaximumStepAndSnapsWhenClose)
{
    cSlewSmoother s;
    s.setup(100.0f, 1e-6f); // coefficient 1 to float precision
    EXPECT_EQ(s.coefficient, 1.0f);
    EXPECT_EQ(s.step(1000.0f), 1000.0f);
    EXPECT_EQ(s.step(1250.0f), 1100.0f);
    EXPECT_EQ(s.step(1250.0f), 1200.0f);
    EXPECT_EQ(s.step(1250.0f), 1250.0f);
    EXPECT_EQ(s.step(-1000.0f), 1150.0f);
    s.current = 0.0f;
    EXPECT_EQ(s.step(0.016f), 0.016f);         // within 0.016384: snaps
    EXPECT_FLOAT_EQ(s.step(0.0325f), 0.0325f); // 0.0165 away: one step of that size, landing on it
    s.first = true;
    EXPECT_EQ(s.step(-7.0f), -7.0f);
}

// A slow smoother moves by the coefficient's share of the distance, never more than the maximum step.
TEST(cSlewSmoother, ASlowCoefficientMovesByItsShare)
{
    cSlewSmoother s;
    s.setup(10.0f, 100.0f);
    const float c = 1.0f - std::exp(-std::numbers::pi_v<float> * 10.0f / 100.0f);
    s.step(0.0f);
    EXPECT_FLOAT_EQ(s.step(20.0f), 20.0f * c);
    EXPECT_FLOAT_EQ(s.step(1e6f), 20.0f * c + 10.0f);
}

TEST(cBatchRamp, TwentyStepsReachTwentyTwentyFirstsThenTheTarget)
{
    cBatchRamp r;
    r.setup(20.0f, 1000000.0f);
    EXPECT_EQ(r.next(0.0f), 0.0f);
    float v = 0;
    for (int i = 1; i <= 20; ++i) {
        v = r.next(1.0f);
        EXPECT_FLOAT_EQ(v, static_cast<float>(i) / 21.0f) << i;
    }
    EXPECT_FLOAT_EQ(v, 20.0f / 21.0f);
    EXPECT_EQ(r.next(1.0f), 1.0f);
    EXPECT_EQ(r.next(1.0f), 1.0f);
}

TEST(cBatchRamp, ALimitedStepWalksAtTheMaximumStep)
{
    cBatchRamp r;
    r.setup(20.0f, 0.01f);
    r.next(0.0f);
    EXPECT_FLOAT_EQ(r.next(1.0f), 0.01f);
    EXPECT_EQ(r.steps, 100);
    for (int i = 2; i <= 100; ++i) {
        ASSERT_FLOAT_EQ(r.next(1.0f), 0.01f * static_cast<float>(i)) << i;
    }
    EXPECT_EQ(r.next(1.0f), 1.0f);
    // Downwards the step takes the sign of the move.
    EXPECT_FLOAT_EQ(r.next(0.5f), 0.99f);
}

TEST(cBatchRamp, TinyOrNoMovesJumpAndAResetTakesTheNextTargetAtOnce)
{
    cBatchRamp r;
    r.setup(20.0f, 1.0f);
    r.next(0.5f);
    EXPECT_EQ(r.next(0.50001f), 0.50001f); // step below minStep
    EXPECT_FLOAT_EQ(r.next(0.0f), 0.50001f - 0.50001f / 21.0f);
    r.reset();
    EXPECT_EQ(r.next(3.0f), 3.0f);
    EXPECT_EQ(r.next(3.0f), 3.0f);
}

// Step counts from scripts or sample-rate formulas: a count beyond int saturates instead of wrapping (a plain cast
// gives INT_MIN on this machine, and the ramp would jump), and NaN keeps the count.
TEST(cBatchRamp, HugeCountsSaturate)
{
    cBatchRamp r;
    r.setup(20.0f, 1.0f);
    r.next(0.0f);
    EXPECT_EQ(r.next(1e30f), 1.0f);
    EXPECT_EQ(r.steps, INT_MAX);
    EXPECT_EQ(r.next(1e30f), 2.0f);

    r.setup(NAN, 1.0f);
    EXPECT_EQ(r.stepCount, 20);
    r.setup(1e12f, 1e30f);
    EXPECT_EQ(r.stepCount, INT_MAX);
    r.reset();
    r.next(0.0f);
    EXPECT_GT(r.next(1.0f), 0.0f); // INT_MAX + 1 steps computed in float, no overflow
}

// Targets that change in the middle of a ramp, in both directions and by limited and unlimited steps, against the
// recurrence in double.
TEST(cBatchRamp, FollowsTheDoubleModelThroughChangingTargets)
{
    cBatchRamp r;
    r.setup(12.0f, 0.05f);
    DspRef::BatchRamp ref;
    ref.stepCount = 12;
    ref.maxStep = 0.05f;
    const float targets[] = {0.2f, 0.9f, 0.9f, 0.1f, 0.10001f, 0.5f, 0.5f, 0.5f, -2.0f, 0.3f};
    for (int batch = 0; batch < 400; ++batch) {
        const float g = targets[(batch / 7) % 10];
        ASSERT_NEAR(r.next(g), ref.next(g), 1e-5) << batch;
    }
}

TEST(cOnePoleLowpass, StepResponsesFollowTheClosedForm)
{
    for (float f : {0.001f, 0.01f, 0.1f, 0.5f}) {
        SCOPED_TRACE(f);
        cOnePoleLowpass c;
        c.setCutoff(f);
        const double p = std::exp(-2.0 * std::numbers::pi * f);
        float lp = 0.0f;
        cOnePoleLowpass::cHighpassState hp;
        for (int n = 0; n < 400; ++n) {
            ASSERT_NEAR(c.lowpass(lp, 1.0f), 1.0 - std::pow(p, n + 1), 2e-6) << n;
            ASSERT_NEAR(c.highpass(hp, 1.0f), (1.0 + p) / 2.0 * std::pow(p, n), 2e-6) << n;
        }
    }
}

TEST(cOnePoleLowpass, CutoffIsClampedAndOnlyAChangeRecomputes)
{
    cOnePoleLowpass c;
    c.setCutoff(0.9f);
    EXPECT_EQ(c.cutoff, 0.5f);
    EXPECT_FLOAT_EQ(c.p, std::exp(-std::numbers::pi_v<float>));
    c.setCutoff(-3.0f);
    EXPECT_EQ(c.cutoff, 0.0f);
    EXPECT_EQ(c.p, 1.0f);
    EXPECT_EQ(c.a, 0.0f);
    EXPECT_EQ(c.hpGain, 1.0f);
    c.p = 0.25f; // a recomputation would overwrite it
    c.setCutoff(-1.0f);
    EXPECT_EQ(c.p, 0.25f);
}

TEST(cOnePoleLowpass, ACutoffThatIsNoNumberIsIgnored)
{
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        cOnePoleLowpass c;
        c.setCutoff(0.1f);
        const float p = c.p;
        c.setCutoff(bad);
        EXPECT_EQ(c.cutoff, 0.1f) << bad;
        EXPECT_EQ(c.p, p) << bad;
        float y = 0.0f;
        EXPECT_TRUE(std::isfinite(c.lowpass(y, 1.0f))) << bad;
    }
}

} // namespace
