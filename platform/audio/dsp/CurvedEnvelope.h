#pragma once

// A multi-point envelope with a curve per segment, advanced one step at a time. The caller owns the point arrays
// (levels, one rate and one curve per segment) and one state record per running envelope; the stepper keeps the
// curve constants of the running segment in that record, so that a step inside a segment costs one multiply-add.
// Used on the rendering thread by whoever owns the state.

#include <cstdint>
#include <limits>

struct cCurvedEnvelopeState
{
    float fPhase = 0.0f;   // position within the current segment, 0 to below 1
    int32_t fSegment = -1; // start point of the current segment; negative: not running, the last level holds
    float fSegmentStartLevel = 0.0f;
    float fLastLevel = 0.0f;
    // The rate and curve the constants below were made for; NaN matches nothing, so the first use computes them.
    float fCachedCurve = std::numeric_limits<float>::quiet_NaN();
    float fCachedRate = std::numeric_limits<float>::quiet_NaN();
    double fCurveBase = 1.0;
    double fCurveOffset = 0.0;
    double fCurveState = 1.0; // the part of the segment's level change still to go: 1 at its start, 0 at its end
    bool fLoop = false;       // looping between the loop points is on

    void start(float firstLevel, bool loop)
    {
        fPhase = 0.0f;
        fSegment = 0;
        fSegmentStartLevel = firstLevel;
        fLastLevel = firstLevel;
        fCurveState = 1.0;
        fLoop = loop;
    }
    void stop() { fSegment = -1; }
};

// The full step, segment changes, loops and holds included; StepCurvedEnvelope calls it when a step is not a plain
// one inside a running segment.
float StepCurvedEnvelopeFull(float rateScale, cCurvedEnvelopeState& state, int n, int loopStart, int loopEnd,
                             const float* levels, const float* rates, const float* curves, float& outLevel,
                             float& outPhase, int& outSegment);

// Advances state by one step and returns the level; the three outputs are always written. n points; rates and
// curves need n - 1 entries (the last point has no segment). A rate is the phase gained per step at rate scale 1,
// capped at 16 per step; curve 0.5 is a straight line, values towards 0 bend quickly first, towards 1 slowly first.
// A step inside a running segment whose constants are cached is inline: one multiply-add and the level.
inline float StepCurvedEnvelope(float rateScale, cCurvedEnvelopeState& state, int n, int loopStart, int loopEnd,
                                const float* levels, const float* rates, const float* curves, float& outLevel,
                                float& outPhase, int& outSegment)
{
    const int s = state.fSegment;
    if (s >= 0 && s < n - 1 && !(state.fLoop && s >= loopEnd) &&
        !(state.fLoop && loopStart == loopEnd && s == loopStart)) {
        const float f = rates[s] * rateScale < 16.0f ? rates[s] * rateScale : 16.0f;
        const float phase = state.fPhase + f;
        if (phase < 1.0f && f == state.fCachedRate && curves[s] == state.fCachedCurve) {
            double curveState = state.fCurveBase * state.fCurveState + state.fCurveOffset;
            // A branch rather than a max: the clamp comes at a segment's end only, and stays off the dependency
            // chain from one step to the next.
            if (__builtin_expect(curveState < 0.0, 0))
                curveState = 0.0;
            state.fCurveState = curveState;
            state.fPhase = phase;
            const float level = static_cast<float>((levels[s + 1] - state.fSegmentStartLevel) * (1.0 - curveState) +
                                                   state.fSegmentStartLevel);
            state.fLastLevel = level;
            outLevel = level;
            outPhase = phase;
            outSegment = s;
            return level;
        }
    }
    // Held at the last point (where the loop, if any, keeps it).
    if (s == n - 1 && (!state.fLoop || loopEnd > s || loopStart == s)) {
        if (state.fLoop && s >= loopEnd)
            state.fSegmentStartLevel = levels[loopStart];
        state.fPhase = 0.0f;
        state.fCurveState = 1.0;
        state.fLastLevel = levels[s];
        outLevel = levels[s];
        outPhase = 0.0f;
        outSegment = s;
        return levels[s];
    }
    return StepCurvedEnvelopeFull(rateScale, state, n, loopStart, loopEnd, levels, rates, curves, outLevel, outPhase,
                                  outSegment);
}

// Count steps, each step's level into out: the same values and state as count calls of StepCurvedEnvelope. Inside a
// running segment the state stays in locals, so that the step-to-step chain does not pass through memory.
inline void StepCurvedEnvelopeBatch(float rateScale, cCurvedEnvelopeState& state, int n, int loopStart, int loopEnd,
                                    const float* levels, const float* rates, const float* curves, float* out, int count)
{
    float level, phase;
    int segment;
    int i = 0;
    while (i < count) {
        out[i++] =
            StepCurvedEnvelope(rateScale, state, n, loopStart, loopEnd, levels, rates, curves, level, phase, segment);
        const int s = state.fSegment;
        if (s == n - 1 && (!state.fLoop || loopEnd > s || loopStart == s)) {
            // Held: one more step settles the state, and every step after it gives the same level.
            if (i < count)
                out[i++] = StepCurvedEnvelope(rateScale, state, n, loopStart, loopEnd, levels, rates, curves, level,
                                              phase, segment);
            for (; i < count; ++i)
                out[i] = levels[s];
            return;
        }
        if (!(s >= 0 && s < n - 1 && !(state.fLoop && s >= loopEnd) &&
              !(state.fLoop && loopStart == loopEnd && s == loopStart)))
            continue;
        const float f = rates[s] * rateScale < 16.0f ? rates[s] * rateScale : 16.0f;
        if (f != state.fCachedRate || curves[s] != state.fCachedCurve)
            continue;
        const double base = state.fCurveBase;
        const double offset = state.fCurveOffset;
        const float startLevel = state.fSegmentStartLevel;
        const float change = levels[s + 1] - startLevel;
        float runPhase = state.fPhase;
        double curveState = state.fCurveState;
        float lastLevel = state.fLastLevel;
        for (; i < count; ++i) {
            const float next = runPhase + f;
            if (!(next < 1.0f))
                break;
            curveState = base * curveState + offset;
            if (__builtin_expect(curveState < 0.0, 0))
                curveState = 0.0;
            runPhase = next;
            lastLevel = static_cast<float>(change * (1.0 - curveState) + startLevel);
            out[i] = lastLevel;
        }
        state.fPhase = runPhase;
        state.fCurveState = curveState;
        state.fLastLevel = lastLevel;
    }
}
