#include "platform/audio/dsp/Loudness.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr float kLoudnessTwoPi = 6.2831855f;
constexpr float kSqrt2 = 1.4142135f;

// A section in direct form II with its own coefficient set: the high-pass keeps its numerator un-normalised (a
// pass-band gain of 1 + alpha), as the loudness figures were always measured.
struct cSection
{
    float fB0, fB1, fB2, fA1, fA2;

    void run(const float* in, float* out, int frames) const
    {
        float w1 = 0.0f;
        float w2 = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float w = in[i] - fA1 * w1 - fA2 * w2;
            out[i] = fB0 * w + fB1 * w1 + fB2 * w2;
            w2 = w1;
            w1 = w;
        }
    }
};

cSection highPass(float sampleRate)
{
    const float w0 = kLoudnessTwoPi * std::min(50.0f / sampleRate, 0.5f);
    const float cs = std::cos(w0);
    const float alpha = std::sin(w0) / kSqrt2;
    return {(1.0f + cs) / 2.0f, -(1.0f + cs), (1.0f + cs) / 2.0f, -2.0f * cs / (1.0f + alpha),
            (1.0f - alpha) / (1.0f + alpha)};
}

cSection highShelf(float sampleRate, float gainDb)
{
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = kLoudnessTwoPi * std::min(1500.0f / sampleRate, 0.5f);
    const float cs = std::cos(w0);
    const float s = 2.0f * std::sqrt(A) * (std::sin(w0) / kSqrt2);
    const float a0 = (A + 1.0f) - (A - 1.0f) * cs + s;
    return {A * ((A + 1.0f) + (A - 1.0f) * cs + s) / a0, -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs) / a0,
            A * ((A + 1.0f) + (A - 1.0f) * cs - s) / a0, 2.0f * ((A - 1.0f) - (A + 1.0f) * cs) / a0,
            ((A + 1.0f) - (A - 1.0f) * cs - s) / a0};
}

} // namespace

float computeLoudness(const float* const* channels, int channelCount, int frameCount, float sampleRate,
                      float timeWindow, float shelfGainDb)
{
    if (channelCount > 8)
        throw std::invalid_argument("computeLoudness: at most 8 channels");
    if (channelCount <= 0 || frameCount <= 0)
        return -300.0f;
    const size_t frames = static_cast<size_t>(frameCount);
    std::vector<float> filtered(static_cast<size_t>(channelCount) * frames);
    const cSection pass = highPass(sampleRate);
    const cSection shelf = highShelf(sampleRate, shelfGainDb);
    for (int c = 0; c < channelCount; ++c) {
        float* out = filtered.data() + static_cast<size_t>(c) * frames;
        pass.run(channels[c], out, frameCount);
        shelf.run(out, out, frameCount);
    }
    const float T = std::max(sampleRate * timeWindow, 1.0f);
    const float decay = std::exp(-1.0f / T);
    float envelope = 1e-25f;
    float largest = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        float power = 0.0f;
        for (int c = 0; c < channelCount; ++c) {
            const float y = filtered[static_cast<size_t>(c) * frames + i];
            power += y * y;
        }
        envelope = envelope * decay + power;
        largest = std::max(largest, envelope);
    }
    const float loudness = 10.0f * std::log10(2.0f * largest / (T * static_cast<float>(channelCount))) - 0.691f;
    return std::max(loudness, -300.0f);
}
