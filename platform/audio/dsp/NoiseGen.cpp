#include "platform/audio/dsp/NoiseGen.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kNoiseTwoPi = 6.2831855f;
// The rate at which the sparseness shaping is neutral: one value per 64-frame batch at 44.1 kHz.
constexpr float kNeutralRate = 689.0625f;

// Corner frequency of a 0..1 control: 20 kHz at 0, 2 Hz at 0.5, 0 Hz at 1.
float cornerFrequency(float x)
{
    return 20000.0f + 20000.0f * (-0.9999f * x) / ((0.9998f * x + 1.0f) + (-0.9999f));
}

float onePoleCoefficient(float frequency, float rate)
{
    return 1.0f - std::exp(-kNoiseTwoPi * frequency / rate);
}

} // namespace

void NoiseGen_Reset(cNoiseGenData* gen, int seed)
{
    gen->envelope = 0.0f;
    gen->smooth1 = 0.0f;
    gen->smooth2 = 0.0f;
    gen->rngA = 0x67452301u;
    gen->rngB = (static_cast<uint32_t>(seed) * 1025u) ^ 0x90325477u;
}

void NoiseGen_SetParams(cNoiseGenData* gen, float level, float sparseness, float smoothing, float hold, bool bipolar,
                        float rate)
{
    gen->bipolar = bipolar;
    gen->smoothCoef = onePoleCoefficient(cornerFrequency(smoothing), rate);
    gen->releaseCoef = onePoleCoefficient(cornerFrequency(hold), rate);

    const float dense = 1.0f - sparseness;
    const float sparseOnset = 1.0f - std::pow(1.0f - std::clamp(6.0f * sparseness, 0.0f, 1.0f), 3.0f);
    gen->skew = 0.5f * std::pow(dense, 8.0f) * ((kNeutralRate / rate - 1.0f) * sparseOnset + 1.0f);

    // Sparse and smoothed noise loses loudness; these factors give it back.
    const float comp = std::clamp(0.0625f * std::pow(dense, -1.7f), 0.0f, 1.0f);
    const float c = std::pow(1.0f - hold, 3.0f) * sparseness * smoothing;
    float loudness;
    if (bipolar) {
        const float smoothingCubed = std::pow(smoothing, 3.0f);
        loudness =
            (1.0f + 11.0f * c) /
            (1.0f + std::pow(smoothing, 0.05f) * ((0.02f - gen->smoothCoef) * smoothingCubed + gen->smoothCoef - 1.0f));
    } else {
        loudness = 1.0f + 21.0f * c;
    }
    gen->gain = comp * loudness * level;
}

float NoiseGen_GetValue(cNoiseGenData* gen)
{
    gen->rngA ^= gen->rngB;
    gen->rngB = gen->rngA + gen->rngB;
    const auto r = static_cast<float>(static_cast<int32_t>(gen->rngB));
    constexpr float kTwoToMinus32 = 0x1p-32f;
    const float u = gen->bipolar ? 2.0f * r * kTwoToMinus32 : r * kTwoToMinus32 + 0.5f;

    const float numerator = u * gen->skew;
    const float denominator = (2.0f * gen->skew - 1.0f) * u + 1.0f - gen->skew;
    // 0/0 (u = 0 with skew 1, or u = 1 with skew 0) gives 0 instead of a NaN that would stick in the states.
    float y = (numerator == 0.0f && denominator == 0.0f) ? 0.0f : numerator / denominator;
    y = std::clamp(y, gen->bipolar ? -1.0f : 0.0f, 1.0f);

    float m = gen->bipolar ? std::fabs(y) : y;
    if (gen->envelope > m)
        m = gen->envelope + (m - gen->envelope) * gen->releaseCoef;
    gen->envelope = m;
    const float value = (gen->bipolar && y < 0.0f) ? -m : m;

    gen->smooth1 += (value - gen->smooth1) * gen->smoothCoef;
    gen->smooth2 += (gen->smooth1 - gen->smooth2) * gen->smoothCoef;
    return std::clamp(gen->smooth2 * gen->gain, -1.0f, 1.0f);
}
