#pragma once
// Buffers and signals of the effect-unit tests: 16-byte-aligned blocks as the chain passes them, seeded noise, the
// parameter ranges of a unit and a binding of a model value to one of them.

#include "platform/audio/EffectUnits/cAEPlugParamLink.h"
#include "platform/audio/EffectUnits/iAEPlug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace UnitSignals {

constexpr int kMaxBlock = 1024;
// The rate and block length of the chain's usual batches.
constexpr float kRate = 44100.0f;
constexpr int kFrames = 64;

struct cBlock
{
    alignas(16) std::array<float, kMaxBlock> fSamples{};

    float* data() { return fSamples.data(); }
    void fill(float value) { fSamples.fill(value); }
    bool allZero(int frames) const
    {
        return std::all_of(fSamples.begin(), fSamples.begin() + frames, [](float v) { return v == 0.0f; });
    }
    bool allFinite(int frames) const
    {
        return std::all_of(fSamples.begin(), fSamples.begin() + frames, [](float v) { return std::isfinite(v); });
    }
};

inline void noise(std::mt19937& rng, cBlock& block, int frames, float amplitude = 1.0f)
{
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    for (int i = 0; i < frames; ++i)
        block.fSamples[i] = d(rng);
}

struct cRange
{
    float fMinimum = 0.0f;
    float fMaximum = 1.0f;
};

// The range as the chain asks for it: preset to 0 and 1.
inline cRange paramRange(iAEPlug& unit, int index)
{
    cRange r;
    unit.GetParamRange(index, r.fMinimum, r.fMaximum);
    return r;
}

inline void setRandomParams(iAEPlug& unit, std::mt19937& rng)
{
    for (int p = 0; p < unit.GetParamCount(); ++p) {
        const cRange r = paramRange(unit, p);
        unit.SetParam(p, std::uniform_real_distribution<float>(r.fMinimum, r.fMaximum)(rng));
    }
}

inline cAEPlugParamLink paramLink(int unit, int param, int32_t scale, float lo, float hi, float rangeLo, float rangeHi,
                                  float curve = 0.5f)
{
    cAEPlugParamLink link;
    link.fUnitIndex = unit;
    link.fParamIndex = param;
    link.fScale = scale;
    link.fMinimum = lo;
    link.fMaximum = hi;
    link.fRangeMinimum = rangeLo;
    link.fRangeMaximum = rangeHi;
    link.fCurve = curve;
    return link;
}

} // namespace UnitSignals
