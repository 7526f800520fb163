#pragma once

// The gain engines of the transient shapers: one shared detector (80 Hz high-pass into a 3 kHz presence peak),
// the classic envelope-ratio engine that both the simple and the FX shaper run, and the Natural engine of the FX
// shaper. Coefficients are computed once per change from raw 0..1 controls; the gain loops turn 64 detector
// values into 64 gains in place. Plain data owned by one block and used on its rendering thread; nothing here
// allocates.

#include "platform/audio/dsp/BiQuadFilter.h"
#include "platform/audio/dsp/OnePoleLowpass.h"

#include <cmath>

namespace TransientEngine {

inline constexpr int kFrames = 64;

// The three-point fit of the model's scale types: fit3(0) = lo, fit3(0.5) = mid, fit3(1) = hi. x is held to 0..1,
// where the curve has no pole, so that raw script values cannot reach one.
float fit3(float x, float lo, float mid, float hi);
// 1 - exp(-2 pi f / sampleRate), held to 0..1: a negative frequency would make a follower grow without bound.
// Computed without the cancellation of 1 - exp for low frequencies.
float coef(float frequency, float sampleRate);

// Of kept and value the one of larger magnitude, sign kept: how the peak and gain displays gather a batch.
inline float largerMagnitude(float kept, float value)
{
    return std::fabs(value) > std::fabs(kept) ? value : kept;
}

// The detector shared by both engines, on the sum of the channels.
struct cDetector
{
    cOnePoleLowpass highpass;
    cOnePoleLowpass::cHighpassState highpassState;
    Filters::BiQuadFilter::Params peak;
    Filters::BiQuadFilter::cState peakState;

    void prepare(float sampleRate);
    void clear();
    bool isFinite() const;
    float step(float x) { return Filters::BiQuadFilter::step(peak, peakState, highpass.highpass(highpassState, x)); }
};

// The classic engine's coefficients. Time scales come in as the products of the attack time factor with the
// attack and release tables, so that the simple shaper passes its fixed products and the FX shaper its own.
struct cClassicCoefficients
{
    float cA = 0.0f;
    float cB = 0.0f;
    float cRel = 0.0f;
    float cUp = 0.0f;
    float cU = 0.0f;
    float cW = 0.0f;
    float D = 1.0f; // +1 boosts the attack, -1 cuts it
    float G = 1.0f; // level compensation target

    // attack and sustain are held to 0..1; sustainTime to 0 and above.
    void compute(float attack, float sustain, float envTime, float attackScale, float releaseScale, float sustainTime,
                 float sampleRate);
    // The products of the FX shaper: 4 AttackTime^2 times its attack and release tables for this attack.
    static void timeScales(float attack, float attackTime, float& attackScale, float& releaseScale);
};

struct cClassicState
{
    float eA = 0.00001f;
    float eA2 = 0.00001f;
    float eB = 0.00001f;
    float eB2 = 0.00001f;
    float u1 = 0.00001f;
    float u2 = 0.00001f;
    float w1 = 0.00001f;
    float w2 = 0.00001f;
    float h = 1.0f; // held attack gain

    // The followers back to their start; the held gain stays.
    void resetFollowers();
};

// Where the classic loop applies the level compensation.
enum class eCompensation
{
    // The FX shaper: inside the attack ratio, G being the coefficients' target.
    InRatio,
    // The simple shaper: on the whole gain, G being the ramped value of this batch.
    OnGain,
};

// Turns the 64 detector values in io into 64 gains. envTime above 0 holds the attack gain for that many seconds.
void classicGains(const cClassicCoefficients& c, cClassicState& s, float* io, float envTime, float sampleRate,
                  eCompensation mode, float G);

struct cNaturalCoefficients
{
    float pA = 0.0f;
    float pS = 0.0f;
    float cAtt = 0.0f;
    float cSus = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
    float K = 1.4f;
    cOnePoleLowpass smoother; // its p is the gain smoother's pole

    // Every raw control is held to 0..1.
    void compute(float attack, float sustain, float attackTime, float sustainTime, float f1, float f2, float f3,
                 float d1, float sm, float sampleRate);
};

struct cNaturalState
{
    float e1 = 0.0f;
    float e2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float a = 0.001f;
    float b = 0.001f;
    float y1 = 1.0f;
    float y2 = 1.0f;

    void reset() { *this = cNaturalState(); }
};

void naturalGains(const cNaturalCoefficients& c, cNaturalState& state, float* io);

} // namespace TransientEngine
