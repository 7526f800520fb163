#pragma once
// The smoothing steps of the gain units: 40 Hz while samples are multiplied, ten blocks' worth per block while
// they are left alone.

#include "platform/audio/EffectUnits/UnitConventions.h"

namespace EffectUnits {

inline float gainSampleCoefficient(float sampleRate)
{
    return onePoleCoefficient(40.0f / sampleRate);
}

inline float gainBlockCoefficient(float sampleRate, int maxBlockSize)
{
    return onePoleCoefficient(10.0f * float(maxBlockSize) / sampleRate);
}

} // namespace EffectUnits
