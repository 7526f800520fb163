#pragma once

// The computations the three resonator effects share: a MIDI note as a loop period, the capacity a line needs to
// reach a note, the feedback gain that makes a loop lose a fixed number of decibels per second whatever its
// period, the negative-feedback step, tuning a cFixedDelayLine to a fraction of a sample through its first-order
// all-pass, the per-batch dry/wet ramp and the length of the tail after the input fell silent. Values from scripts
// reach these functions unchecked, so every conversion saturates and no loop gain exceeds 1. Owned by one block
// and used on its rendering thread.

#include "platform/audio/dsp/DenormalGuard.h"
#include "platform/audio/dsp/FixedDelayLine.h"
#include "platform/audio/dsp/OnePoleLowpass.h"

#include <array>
#include <climits>

namespace Resonator {

constexpr int kBatchFrames = 64;
// The tail of a loop that never decays.
constexpr int kEndlessTail = INT_MAX;

// The period in samples of MIDI note (69: 440 Hz): cycles per sample in double, rounded to float, then inverted in
// float. A note too high gives 0, one too low gives infinity; fractionalTuning and wholeSampleLength clamp those.
float notePeriod(float note, float sampleRate);

// The capacity of a line that must reach down to the note of this period: trunc(period) + 1, at least 1 (and at
// most INT_MAX - 1 for a period too long to count).
int lineCapacity(float period);

// The gain per pass of a loop of period samples that loses (1 - decay) x 48 dB per second; decay is held to at
// most 1, so the gain never exceeds 1. A period that is no positive number counts as one sample.
float decayGain(float decay, float sampleRate, float period);

// The sample a resonator writes back into its line: negative feedback of the loop output o.
inline float feedbackSample(float x, float gain, float o)
{
    return x - gain * o;
}

// Frames a block rings on after its input fell silent, from its cached decay: kEndlessTail from 1 up, 0 below 0
// (the cache holds -1 until a batch with sound set it), else trunc(2.5 x sampleRate / (1 - decay)), saturated.
int tailFrames(float cachedDecay, float sampleRate);

// A line length and all-pass fraction that make a loop of period samples: length + fraction, the fraction kept in
// [0.5, 1.5) where the line leaves room (an all-pass with a fraction near 0 rings badly). The length stays within
// 1 .. capacity - 2 for periods outside the line (no number, negative, at or above the capacity).
struct cFractionalDelay
{
    int length = 1;
    float fraction = 0.0f;
    // The period the loop realises: the wanted one when it fits, else length + fraction.
    float period = 1.0f;
};

cFractionalDelay fractionalDelay(float period, int capacity);

// Tunes line to period: a new fraction sets the all-pass coefficient (1 - t) / (1 + t); only a new length restarts
// the line empty. Returns the period realised.
float tuneFractional(cFixedDelayLine& line, float period);

// One sample o through a first-order all-pass of this coefficient whose states are the previous input and output
// (the output guarded against subnormals); for blocks that keep the states of several lines side by side.
inline float allpassStep(float coefficient, float& previousIn, float& previousOut, float o)
{
    const float out = denormalGuard(coefficient * (o - previousOut) + previousIn);
    previousIn = o;
    previousOut = out;
    return out;
}

// One sample of the line's output o through its all-pass.
inline float allpass(cFixedDelayLine& line, float o)
{
    return allpassStep(line.allpassCoefficient, line.allpassInput, line.allpassOutput, o);
}

// The whole-sample length of a line of the given capacity for a period, rounded: 1 .. capacity, saturated.
int wholeSampleLength(float period, int capacity);

// The dry and wet gains of a block: a change of target glides over one batch, reaching it at the last sample; the
// first batch after construction or after a silent stop starts at the targets.
class cDryWetRamp
{
public:
    void setTargets(float dry, float wet)
    {
        fDryTarget = dry;
        fWetTarget = wet;
    }
    float dryTarget() const { return fDryTarget; }
    float wetTarget() const { return fWetTarget; }
    // The next batch starts at the targets.
    void skipRamp() { fWetCurrent = -1.0f; }

    // The gains of the batch's 64 samples; then the targets are current.
    void batchGains(std::array<float, kBatchFrames>& dry, std::array<float, kBatchFrames>& wet);

private:
    float fDryTarget = 1.0f;
    float fWetTarget = 0.0f;
    float fDryCurrent = -1.0f;
    float fWetCurrent = -1.0f; // negative: no ramp into the next batch
};

// The damping high-pass and softening low-pass of the fractionally tuned resonators, from their raw values: damping
// at MIDI note dampen x 64, softening at 1000 x 2^(4 x (0.5 - soften)) Hz; 0 switches a filter off and leaves its
// coefficients as they were. Recomputed only when a value changes or after forget (a new sample rate).
struct cLoopFilters
{
    cOnePoleLowpass dampen;
    cOnePoleLowpass soften;
    bool damping = false;
    bool softening = false;
    float cachedDampen = -1.0f;
    float cachedSoften = -1.0f;

    void update(float dampenValue, float softenValue, float sampleRate);
    void forget()
    {
        cachedDampen = -1.0f;
        cachedSoften = -1.0f;
    }
};

} // namespace Resonator
