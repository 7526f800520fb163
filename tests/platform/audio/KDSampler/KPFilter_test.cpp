// The kit-piece filter: the cutoff and damping formulas and the per-batch coefficient sets (slew, sub-blocks, the
// start of a hit), the kernels' magnitude responses against the analytic responses of their difference equations
// in double precision, and the drive curve against its formula.

#include "platform/audio/KDSampler/cAEEnvelope.h"
#include "platform/audio/KDSampler/cAEKPFilter.h"
#include "platform/audio/KDSampler/cAEKPFilterKernels.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

using Block::cAEEnvelope;
using Block::cAEFilterParamBuffers;
using Block::cAEKPFilter;
using Block::cAEKPFilterHit;
using Block::cAEKPFilterSettings;

namespace {

// Five points at level, straight segments at rate 1/8 per step (the first one's rate comes from the voice).
cAEEnvelope kpFilterFlatEnvelope(float level)
{
    cAEEnvelope envelope(cAEEnvelope::kFilterPoints);
    for (float& l : envelope.fLevels)
        l = level;
    for (float& r : envelope.fRates)
        r = 0.125f;
    for (float& c : envelope.fCurves)
        c = 0.5f;
    return envelope;
}

struct cKPFilterBatch
{
    cAEKPFilter filter;
    cAEFilterParamBuffers sets;
    cAEEnvelope envelope = kpFilterFlatEnvelope(0.0f);
    cCurvedEnvelopeState state;
    cAEKPFilterSettings settings;
    cAEKPFilterHit hit;

    cKPFilterBatch() { envelope.Start(state, false); }
    int compute(int interval = 2) { return filter.Compute(envelope, state, 0.125f, settings, hit, interval, sets); }
};

TEST(KPFilterTest, CutoffAndDampingFormulas)
{
    cAEKPFilterSettings neutral; // Cutoff, Key2Cutoff, Vel2Cutoff and XMod2Cutoff 0.5
    cAEKPFilterHit hit;
    hit.fStroke = 40;
    hit.fVelocity = 0.9f;
    hit.fXMod = 0.7f;
    hit.fDepth = 1.0f; // with an envelope amount of 0
    const float s = cAEKPFilter::CutoffSemitones(0.8f, neutral, hit);
    EXPECT_FLOAT_EQ(s, 72.0f);
    EXPECT_NEAR(cAEKPFilter::NormalisedFrequency(s, 44100.0f) * 44100.0f, 523.2511f, 1e-3f);
    // XMod moves the cutoff towards 1 or towards 0; the result stays within 12..132 semitones.
    cAEKPFilterSettings xmod = neutral;
    xmod.fXMod2Cutoff = 1.0f;
    hit.fXMod = 0.5f; // X = 0.5: C = 0.5 + 0.5 * 0.5
    EXPECT_FLOAT_EQ(cAEKPFilter::CutoffSemitones(0.0f, xmod, hit), 0.75f * 120.0f + 12.0f);
    hit.fXMod = -0.5f; // X = -0.5: C = 0.5 * 0.5
    EXPECT_FLOAT_EQ(cAEKPFilter::CutoffSemitones(0.0f, xmod, hit), 0.25f * 120.0f + 12.0f);
    xmod.fCutoff = 5.0f;
    EXPECT_FLOAT_EQ(cAEKPFilter::CutoffSemitones(0.0f, xmod, hit), 132.0f);
    xmod.fCutoff = -5.0f;
    EXPECT_FLOAT_EQ(cAEKPFilter::CutoffSemitones(0.0f, xmod, hit), 12.0f);
    EXPECT_FLOAT_EQ(cAEKPFilter::NormalisedFrequency(132.0f, 8000.0f), 0.4999f);

    EXPECT_FLOAT_EQ(cAEKPFilter::DampingTarget(0, 0.0f), 1.4142136f);
    EXPECT_FLOAT_EQ(cAEKPFilter::DampingTarget(1, 0.0f), 1.4142135f);
    EXPECT_FLOAT_EQ(cAEKPFilter::DampingTarget(22, 0.25f), 2.0f * 0.75f * 0.75f);
    // Above a resonance of 1 the damping would turn negative and the filter grow without bound.
    EXPECT_EQ(cAEKPFilter::DampingTarget(0, 2.0f), 0.0f);
    EXPECT_EQ(cAEKPFilter::DampingTarget(1, 2.0f), 0.0f);
}

TEST(KPFilterTest, DampingOfTheTwiceSteppedTypesSlews)
{
    cKPFilterBatch batch;
    batch.compute();
    EXPECT_FLOAT_EQ(batch.sets.fStateVariable[31].fQ, 1.4142136f);
    batch.settings.fResonance = 1.0f;
    for (int b = 1; b <= 3; ++b) {
        batch.compute();
        EXPECT_NEAR(batch.sets.fStateVariable[31].fQ, 1.4142136f - 0.015f * float(b), 1e-6f) << b;
    }
    // A new hit of the same type glides on from the last damping.
    batch.filter.Trigger();
    batch.settings.fResonance = 0.0f;
    batch.compute();
    EXPECT_NEAR(batch.sets.fStateVariable[31].fQ, 1.4142136f - 0.03f, 1e-6f);
    // The once-stepped types jump.
    batch.settings.fType = 22;
    batch.settings.fResonance = 0.5f;
    batch.compute();
    EXPECT_FLOAT_EQ(batch.sets.fStateVariable[31].fQ, 0.5f);
}

TEST(KPFilterTest, SetsOfABatch)
{
    // Type 22 at a frequency beyond the once-stepped bound uses the bound.
    {
        cKPFilterBatch batch;
        batch.settings.fType = 22;
        batch.settings.fCutoff = 1.0f;
        batch.settings.fSampleRate = 16000.0f;
        batch.compute();
        EXPECT_FLOAT_EQ(batch.sets.fStateVariable[31].fLastFrequency, 0.4999f);
        EXPECT_FLOAT_EQ(batch.sets.fStateVariable[31].fF, float(2.0 * std::sin(std::numbers::pi * 0.45)));
    }
    // Sub-block counts and the frame-to-set map; an interval of 1 fills all 64 sets.
    const struct
    {
        int interval, count, shift;
    } maps[] = {{1, 64, 0}, {2, 32, 1}, {3, 21, -1}, {5, 12, -1}, {8, 8, 3}, {64, 1, 6}};
    for (const auto& m : maps) {
        cKPFilterBatch batch;
        batch.settings.fType = 20;
        EXPECT_EQ(batch.compute(m.interval), m.count) << m.interval;
        EXPECT_EQ(cAEKPFilter::SubBlockShift(m.interval), m.shift) << m.interval;
        EXPECT_GT(batch.sets.fStateVariable[size_t(m.count - 1)].fLastFrequency, 0.0f) << m.interval;
    }
    // With a shift of -1 every frame uses set 0, whatever the other sets hold.
    cAEFilterParamBuffers varied, constant;
    for (int k = 0; k < cAEFilterParamBuffers::kSets; ++k) {
        varied.fStateVariable[size_t(k)].fF = 0.1f + 0.01f * float(k);
        constant.fStateVariable[size_t(k)].fF = 0.1f;
        varied.fStateVariable[size_t(k)].fD = constant.fStateVariable[size_t(k)].fD = 0.7f;
    }
    std::array<float, 64> a{}, b{};
    a[0] = b[0] = 1.0f;
    Block::cAEFilterLaneState<float> sa, sb;
    Block::runKPFilter(0, varied, -1, sa, a.data(), 64);
    Block::runKPFilter(0, constant, -1, sb, b.data(), 64);
    EXPECT_EQ(a, b);
}

TEST(KPFilterTest, FirstBatchOfAHitStartsFromItsFirstEnvelopeValue)
{
    // The envelope rises from 0 by 1/8 per step, the voice's attack rate, not the slot's much slower one: e[0] = 1/8
    // and e[7] = 1 with 8 sub-blocks.
    cKPFilterBatch batch;
    batch.envelope.fLevels = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    batch.envelope.fRates = {0.01f, 0.01f, 0.01f, 0.01f};
    batch.envelope.Start(batch.state, false);
    batch.settings.fType = 20;
    batch.settings.fCutoff = 0.3f;
    batch.settings.fEnvAmount = 0.25f;
    batch.hit.fDepth = 1.0f;
    auto expectedF = [&](float e) {
        const double f = cAEKPFilter::NormalisedFrequency(cAEKPFilter::CutoffSemitones(e, batch.settings, batch.hit),
                                                          batch.settings.fSampleRate);
        return 2.0 * std::sin(std::numbers::pi * f);
    };
    ASSERT_EQ(batch.compute(8), 8);
    const double start = expectedF(0.125f), end = expectedF(1.0f);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(batch.sets.fStateVariable[size_t(k)].fF, start + (end - start) * (k + 1) / 8.0, 1e-6) << k;
    // The next batch glides from this one's end; after a new trigger the start is recomputed.
    batch.settings.fCutoff = 0.5f;
    batch.compute(8);
    const double later = expectedF(1.0f);
    EXPECT_NEAR(batch.sets.fStateVariable[0].fF, end + (later - end) / 8.0, 1e-6);
    batch.filter.Trigger();
    batch.settings.fCutoff = 0.2f;
    batch.compute(8);
    EXPECT_NEAR(batch.sets.fStateVariable[0].fF, expectedF(1.0f), 1e-6);
}

// The kernels' difference equations in double, without the guard; s holds up to two stages' states.
double kpRefFilterStep(int type, double F, double D, double a, double b, double c, std::array<double, 4>& s, double x)
{
    struct cOut
    {
        double low, high, band, notch;
    };
    auto twice = [&](double& low, double& band, double in) {
        const double low1 = low + F * band, band1 = band + F * (in - D * band - low1);
        low = low1 + F * band1;
        const double high = in - D * band1 - low;
        band = band1 + F * high;
        return cOut{low, high, band, in - D * band1};
    };
    auto once = [&](double& low, double& band, double in) {
        const double before = band;
        low = low + F * band;
        const double high = in - D * before - low;
        band = band + F * high;
        return cOut{low, high, band, in - D * before};
    };
    switch (type) {
    case 0:
        return twice(s[0], s[1], x).low;
    case 1:
        return twice(s[2], s[3], twice(s[0], s[1], x).low).low;
    case 2:
        return twice(s[0], s[1], x).high;
    case 3:
        return twice(s[0], s[1], x).band;
    case 4:
        return twice(s[0], s[1], x).notch;
    case 20:
        return once(s[0], s[1], x).low;
    case 21:
        return once(s[2], s[3], once(s[0], s[1], x).low).low;
    case 22:
        return once(s[0], s[1], x).high;
    case 23:
        return once(s[0], s[1], x).band;
    case 24:
        return once(s[0], s[1], x).notch;
    case 25:
        return once(s[2], s[3], once(s[0], s[1], x).high).high;
    case 30:
        return s[0] = a * s[0] + b * x;
    case 31:
        s[0] = a * s[0] + c * (x - s[1]);
        s[1] = x;
        return s[0];
    default:
        return x;
    }
}

// H(z) = C (zI - A)^-1 B + D of the linear system the step function is, read off by stepping unit states.
double kpRefMagnitude(int type, double F, double D, double a, double b, double c, double frequency)
{
    using cplx = std::complex<double>;
    std::array<std::array<double, 4>, 4> A{};
    std::array<double, 4> B{}, C{};
    for (int i = 0; i < 4; ++i) {
        std::array<double, 4> s{};
        s[size_t(i)] = 1.0;
        C[size_t(i)] = kpRefFilterStep(type, F, D, a, b, c, s, 0.0);
        for (int r = 0; r < 4; ++r)
            A[size_t(r)][size_t(i)] = s[size_t(r)];
    }
    std::array<double, 4> s{};
    const double direct = kpRefFilterStep(type, F, D, a, b, c, s, 1.0);
    B = s;
    const cplx z = std::polar(1.0, 2.0 * std::numbers::pi * frequency);
    std::array<std::array<cplx, 5>, 4> m{};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k)
            m[size_t(r)][size_t(k)] = (r == k ? z : cplx(0.0)) - A[size_t(r)][size_t(k)];
        m[size_t(r)][4] = B[size_t(r)];
    }
    for (int p = 0; p < 4; ++p) {
        int pivot = p;
        for (int r = p + 1; r < 4; ++r)
            if (std::abs(m[size_t(r)][size_t(p)]) > std::abs(m[size_t(pivot)][size_t(p)]))
                pivot = r;
        std::swap(m[size_t(p)], m[size_t(pivot)]);
        for (int r = 0; r < 4; ++r) {
            if (r == p)
                continue;
            const cplx factor = m[size_t(r)][size_t(p)] / m[size_t(p)][size_t(p)];
            for (int k = p; k < 5; ++k)
                m[size_t(r)][size_t(k)] -= factor * m[size_t(p)][size_t(k)];
        }
    }
    cplx h = direct;
    for (int r = 0; r < 4; ++r)
        h += C[size_t(r)] * m[size_t(r)][4] / m[size_t(r)][size_t(r)];
    return std::abs(h);
}

TEST(KPFilterTest, MagnitudeResponsesMatchTheirDifferenceEquations)
{
    constexpr double F2 = 0.35, D2 = 0.5, F1 = 0.5, D1 = 0.7, a = 0.8, c = 0.9;
    cAEFilterParamBuffers sets;
    for (auto& set : sets.fStateVariable)
        set.fF = 0.0f;
    constexpr int kWindow = 4096, kWarmup = 2048;
    for (const int type : {0, 1, 2, 3, 4, 20, 21, 22, 23, 24, 25, 30, 31}) {
        const bool twice = type <= 4;
        for (auto& set : sets.fStateVariable) {
            set.fF = float(twice ? F2 : F1);
            set.fD = float(twice ? D2 : D1);
        }
        for (auto& set : sets.fOnePole) {
            set.fA = float(a);
            set.fB = float(1.0 - a);
            set.fC = float(c);
        }
        for (int i = 0; i < 20; ++i) {
            const int bin = 5 + 92 * i; // up to 0.43 of the rate, each a whole number of periods in the window
            const double frequency = double(bin) / kWindow;
            Block::cAEFilterLaneState<float> state;
            std::complex<double> sum = 0.0;
            std::array<float, 64> x{};
            for (int start = 0; start < kWarmup + kWindow; start += 64) {
                for (int j = 0; j < 64; ++j)
                    x[size_t(j)] = float(std::sin(2.0 * std::numbers::pi * frequency * (start + j)));
                Block::runKPFilter(type, sets, -1, state, x.data(), 64);
                for (int j = 0; j < 64 && start >= kWarmup; ++j)
                    sum += double(x[size_t(j)]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * (start + j));
            }
            const double measured = 2.0 * std::abs(sum) / kWindow;
            const double expected = kpRefMagnitude(type, twice ? F2 : F1, twice ? D2 : D1, a, 1.0 - a, c, frequency);
            if (expected > 0.01)
                EXPECT_NEAR(20.0 * std::log10(measured / expected), 0.0, 0.05) << type << " at " << frequency;
            else
                EXPECT_NEAR(measured, expected, 2e-4) << type << " at " << frequency;
        }
    }
}

TEST(KPFilterTest, DriveCurveAndTypesThatPass)
{
    for (const double d : {0.0, 0.5, 1.0}) {
        const Block::cAEKPDrive drive = Block::cAEKPDrive::Make(float(d));
        std::array<float, 64> x{};
        for (int j = 0; j < 64; ++j)
            x[size_t(j)] = -2.0f + 4.0f * float(j) / 63.0f;
        const std::array<float, 64> in = x;
        Block::applyKPDrive(drive, x.data(), 64);
        const double m = std::min(d, 0.99999), k = d / (1.0 - 0.9 * m / (0.8 * m + 0.1));
        const double makeup = (1.0 - 0.9 * d * d / (0.8 * d * d + 0.1)) * 0.85 + 0.15;
        for (int j = 0; j < 64; ++j) {
            const double v = in[size_t(j)];
            const double expected = d > 0.0 ? (1.0 + k) * v / (1.0 + k * std::fabs(v)) * makeup : v;
            EXPECT_NEAR(x[size_t(j)], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << d << " " << v;
        }
        // A type the kernels do not know leaves what the drive made.
        const std::array<float, 64> driven = x;
        Block::cAEFilterLaneState<float> state;
        Block::runKPFilter(7, cAEFilterParamBuffers{}, 1, state, x.data(), 64);
        EXPECT_EQ(x, driven);
    }
    // At full drive the curve is close to clipping at 0.15.
    const Block::cAEKPDrive full = Block::cAEKPDrive::Make(1.0f);
    float loud = 0.5f;
    Block::applyKPDrive(full, &loud, 1);
    EXPECT_NEAR(loud, 0.15f, 1e-4f);
}

} // namespace
