#pragma once

// Seeded, shaped and smoothed random values, one per call, for code that drives parameters with noise. The
// record is plain data embedded in its user's state and owned by the user's thread; the functions allocate
// nothing and take no locks.

#include <cstdint>

struct cNoiseGenData
{
    float envelope = 0.0f; // last value after hold/release (its magnitude when bipolar)
    float smooth1 = 0.0f;
    float smooth2 = 0.0f; // the output before gain
    uint32_t rngA = 0;
    uint32_t rngB = 0; // its new value is the random sample
    bool bipolar = false;
    float releaseCoef = 0.0f;
    float smoothCoef = 0.0f;
    float skew = 0.0f; // 0.5 is uniform; smaller values make large values rare
    float gain = 0.0f;
};

// Restarts the sequence: clears the states and seeds the generator. Parameters are kept.
void NoiseGen_Reset(cNoiseGenData* gen, int seed);
// level, sparseness, smoothing and hold are 0..1; rate is the number of NoiseGen_GetValue calls per second and
// must be positive. The states are left alone.
void NoiseGen_SetParams(cNoiseGenData* gen, float level, float sparseness, float smoothing, float hold, bool bipolar,
                        float rate);
// The next value, in 0..1 (unipolar) or -1..1 (bipolar).
float NoiseGen_GetValue(cNoiseGenData* gen);
