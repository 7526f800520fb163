#pragma once

// Reproducible white noise in [-1, 1) for DSP tests: the same seed gives the same samples.

#include <random>
#include <vector>

namespace DspRef {

inline std::vector<float> noise(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = dist(rng);
    return values;
}

} // namespace DspRef
