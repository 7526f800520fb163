#pragma once
// How the sampler benchmarks set a drum voice up: which sources play and where they go, and its most expensive
// settings (12 EQ bands, the filter of type 1 and every envelope running), so that a voice pays for all its stages.

#include "platform/audio/KDSampler/cAEKPSlotParams.h"

inline void shapeBenchVoice(Block::cAEKPSlotParams& p)
{
    p.fEnvFiltersEnable = p.fPitchEnvEnable = p.fAmpEnvEnable = p.fFilterEnable = p.fEQEnable = true;
    p.fFilterType = 1.0f;
    p.fFilterResonance = 0.4f;
    p.fEQEnvEnable = 1.0f;
    p.fPitchEnvOffset = 0.1f;
    p.fPitchEnv.fLevels = {0.1f, 0.1f, 0.0f};
    p.fPitchEnv.fRates = {0.01f, 0.001f};
    p.fEQEnv.fLevels = {1.0f, 0.2f};
    p.fEQEnv.fRates = {0.001f};
    p.fAmpEnv.fLevels = {0.0f, 1.0f, 0.7f, 0.7f, 0.0f};
    p.fAmpEnv.fRates = {0.01f, 0.001f, 0.001f, 0.001f};
    p.fFilterEnv.fLevels = {0.0f, 1.0f, 0.5f, 0.5f, 0.0f};
    p.fFilterEnv.fRates = {0.01f, 0.001f, 0.001f, 0.001f};
    for (int band = 0; band < Block::cAEKPSlotParams::kEQBands; ++band) {
        p.fEQFreqs[band] = 100.0f * float(band + 1);
        p.fEQQs[band] = 1.0f;
        p.fEQGains[band] = band % 2 == 0 ? 3.0f : -3.0f;
    }
}

// Sources 0 .. sources - 1 play; slot channel c goes to mixer channel c, with no copies.
inline void routeBenchVoice(Block::cAEKPSlotParams& p, int sources, int channels)
{
    for (int s = 0; s < Block::cAEKPSlotParams::kSources; ++s)
        p.fSourceInUse[s] = s < sources ? 1 : 0;
    for (int c = 0; c < channels; ++c) {
        p.fOutputChannels[size_t(c)] = c;
        p.fCopyOutputChannels[size_t(c)].fill(-1);
    }
}
