#include "platform/audio/dsp/TransientEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace TransientEngine {

float fit3(float x, float lo, float mid, float hi)
{
    x = std::clamp(x, 0.0f, 1.0f);
    const float m = (mid - lo) / (hi - lo);
    return lo + (hi - lo) * m * x / (1.0f - m + (2.0f * m - 1.0f) * x);
}

float coef(float frequency, float sampleRate)
{
    // expm1: 1 - exp(-w) in single precision loses a quarter of its digits for the slow followers (w ~ 1e-4).
    const float c = -std::expm1(-6.2831855f * frequency / sampleRate);
    return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
}

void cDetector::prepare(float sampleRate)
{
    highpass.setCutoff(80.0f / sampleRate);
    peak.Setup(Filters::BiQuadFilter::Peak, 3000.0f / sampleRate, 0.2f, 12.3f);
}

void cDetector::clear()
{
    highpassState = {};
    peakState = {};
}

bool cDetector::isFinite() const
{
    // x - x is 0 for every finite value and NaN otherwise.
    const float sum = highpassState.y - highpassState.y + highpassState.xPrevious - highpassState.xPrevious +
                      peakState.y1 - peakState.y1 + peakState.y2 - peakState.y2 + peakState.x1 - peakState.x1 +
                      peakState.x2 - peakState.x2;
    return sum == 0.0f;
}

void cClassicCoefficients::timeScales(float attack, float attackTime, float& attackScale, float& releaseScale)
{
    const float m = 4.0f * attackTime * attackTime;
    const bool cut = !(attack > 0.5f);
    attackScale = (cut ? 10.0f : 5.0f) * m;
    releaseScale = (cut ? 2.5f : 1.5f) * m;
}

void cClassicCoefficients::compute(float attack, float sustain, float envTime, float attackScale, float releaseScale,
                                   float sustainTime, float sampleRate)
{
    const float A = std::clamp(attack, 0.0f, 1.0f);
    const float S = std::clamp(sustain, 0.0f, 1.0f);
    const float g = A < 0.5f ? fit3(2.0f * A, 0.0125f, 0.2380952f, 1.0f) : fit3(2.0f * A - 1.0f, 1.0f, 4.0f, 40.0f);
    cA = coef(std::max(1.0f, 1.0f / g) * attackScale, sampleRate);
    cB = coef(std::max(1.0f, g) * attackScale, sampleRate);
    cRel = coef(releaseScale, sampleRate);
    D = A < 0.5f ? -1.0f : 1.0f;

    const float s = S < 0.5f ? fit3(2.0f * S, 1.0f / 3.0f, 0.7407407f, 1.0f) : fit3(2.0f * S - 1.0f, 1.0f, 1.8f, 3.4f);
    const float F = (3.0f - 0.18f * std::pow(2.0f * std::fabs(S - 0.5f), 2.5f)) * std::max(sustainTime, 0.0f) * 1.24f;
    cUp = coef(142.80498f, sampleRate);
    cU = coef(std::max(1.0f, s) * F, sampleRate);
    cW = coef(std::max(1.0f, 1.0f / s) * F, sampleRate);

    const float a = A + 0.12f * D * envTime;
    G = a < 0.5f ? 1.92f - fit3(2.0f * a, 0.0f, 0.56f, 0.92f) : 1.0f - fit3(2.0f * a - 1.0f, 0.0f, 0.45f, 0.68f);
}

void cClassicState::resetFollowers()
{
    eA = eA2 = eB = eB2 = u1 = u2 = w1 = w2 = 0.00001f;
}

namespace {

// One follower pair of the attack detection.
inline void follow(float x, float& e, float& e2, float rise, float fall)
{
    e += (x - e) * (e < x ? rise : fall);
    e2 = e2 < e ? e : e2 + (e - e2) * fall;
}

// One follower pair of the sustain detection: up fast, down toward 1.4 times the level.
inline void sustainFollow(float x, float& v1, float& v2, float up, float down)
{
    v1 += x >= v1 ? (x - v1) * up : (1.4f * x - v1) * down;
    v2 = v2 <= v1 ? v1 : v2 + (1.4f * v1 - v2) * down;
}

} // namespace

void classicGains(const cClassicCoefficients& c, cClassicState& s, float* io, float envTime, float sampleRate,
                  eCompensation mode, float G)
{
    const bool hold = envTime > 0.0f;
    float O = 1.0f;
    if (hold) {
        // Below one sample the hold factor of a cut would overflow to infinity.
        O = std::exp(-c.D * 2.0f / std::max(envTime * sampleRate, 1.0f));
    } else {
        s.h = 1.0f;
    }
    const bool inRatio = mode == eCompensation::InRatio;
    for (int n = 0; n < kFrames; ++n) {
        const float x = std::fabs(io[n]) + 0.00001f;
        follow(x, s.eA, s.eA2, c.cA, c.cRel);
        follow(x, s.eB, s.eB2, c.cB, c.cRel);
        float r = s.eB2 / s.eA2;
        if (inRatio)
            r = r * G;
        float ga;
        if (hold) {
            if (c.D * (r - s.h) >= 0.0f)
                s.h = r;
            ga = s.h;
            s.h = O * ga;
        } else if (inRatio) {
            ga = c.D * (r - 1.0f) < 0.0f ? 1.0f : r;
        } else {
            ga = c.D * (G * r - 1.0f) < 0.0f ? 1.0f / G : r;
        }
        sustainFollow(x, s.u1, s.u2, c.cUp, c.cU);
        sustainFollow(x, s.w1, s.w2, c.cUp, c.cW);
        io[n] = inRatio ? ga * s.w2 / s.u2 : ga * G * s.w2 / s.u2;
    }
}

void cNaturalCoefficients::compute(float attack, float sustain, float attackTime, float sustainTime, float f1, float f2,
                                   float f3, float d1, float sm, float sampleRate)
{
    pA = 1.0f - 2.0f * std::clamp(attack, 0.0f, 1.0f);
    pS = 2.0f * fit3(sustain, 0.25f, 0.5f, 0.85f) - 1.0f;
    cAtt = coef(1.0f / fit3(attackTime, 0.00001f, 0.0454545f, 1.0f), sampleRate);
    cSus = coef(1.0f / fit3(sustainTime, 0.00001f, 2.0f, 100000.0f), sampleRate);
    c1 = coef(fit3(f1, 4.0f, 300.0f, 20000.0f), sampleRate);
    c2 = coef(fit3(d1, 1.0f, 10.0f, 20000.0f), sampleRate);
    c3 = coef(fit3(f2, 4.0f, 300.0f, 20000.0f), sampleRate);
    K = fit3(sm, 1.0f, 1.4f, 7.0f);
    smoother.setCutoff(fit3(f3, 4.0f, 2000.0f, 20000.0f) / sampleRate);
}

void naturalGains(const cNaturalCoefficients& c, cNaturalState& state, float* io)
{
    // Three passes on a local state (io could alias the caller's): the followers' recursions, then the
    // exponentials (calls that would send every state to memory and back, and that hold up no recursion here),
    // then the smoothing. Each sample sees the same operations in the same order as in one loop.
    cNaturalState s = state;
    std::array<float, kFrames> sustainRatio;
    std::array<float, kFrames> attackRatio;
    for (size_t n = 0; n < kFrames; ++n) {
        const float x = std::fabs(io[n]) + 0.00001f;
        s.e1 += x >= s.e1 ? (x - s.e1) * c.c1 : (c.K * x - s.e1) * c.c2;
        s.e2 = s.e1 >= s.e2 ? s.e1 : s.e2 + (c.K * s.e1 - s.e2) * c.c2;
        s.s1 += (s.e2 - s.s1) * c.c3;
        s.s2 += (s.s1 - s.s2) * c.c3;
        s.a = s.s2 >= s.a ? s.s2 : s.a + (s.s2 - s.a) * c.cSus;
        s.b = s.b >= s.s2 ? s.s2 : s.b + (s.s2 - s.b) * c.cAtt;
        sustainRatio[n] = s.a / s.s2;
        attackRatio[n] = s.b / s.s2;
    }
    // (a / s2)^pS x (b / s2)^pA with one exponential instead of two powers: the costliest step.
    for (size_t n = 0; n < kFrames; ++n)
        io[n] = std::exp(c.pS * std::log(sustainRatio[n]) + c.pA * std::log(attackRatio[n]));
    for (size_t n = 0; n < kFrames; ++n) {
        c.smoother.lowpass(s.y1, io[n]);
        io[n] = c.smoother.lowpass(s.y2, s.y1);
    }
    state = s;
}

} // namespace TransientEngine
