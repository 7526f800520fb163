#include "platform/audio/dsp/Loudness.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr float kLoudnessTwoPi = 6.2831855f;
constexpr float kSqrt2 = 1.4142135f;

// A section in direct form II with its own coefficient set: the high-pass keeps its numerator un-normalised (a
// pass-band gain of 1 + alpha), as the loudness figures were always measured.
struct cSection
{
    float fB0, fB1, fB2, fA1, fA2;
};

// The delay line of one section.
struct cSectionState
{
    float fW1 = 0.0f;
    float fW2 = 0.0f;

    float step(const cSection& s, float x)
    {
        const float w = x - s.fA1 * fW1 - s.fA2 * fW2;
        const float y = s.fB0 * w + s.fB1 * fW1 + s.fB2 * fW2;
        fW2 = fW1;
        fW1 = w;
        return y;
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
    const cSection pass = highPass(sampleRate);
    const cSection shelf = highShelf(sampleRate, shelfGainDb);
    const float T = std::max(sampleRate * timeWindow, 1.0f);
    const float decay = std::exp(-1.0f / T);
    // Blocks on the stack: no buffer of the whole signal, and both sections of a channel run in one loop so that
    // their recursions overlap.
    constexpr int kBlock = 256;
    float filtered[8][kBlock];
    cSectionState passState[8];
    cSectionState shelfState[8];
    float envelope = 1e-25f;
    float largest = 0.0f;
    for (int from = 0; from < frameCount; from += kBlock) {
        const int n = std::min(kBlock, frameCount - from);
        for (int c = 0; c < channelCount; ++c) {
            const float* in = channels[c] + from;
            for (int i = 0; i < n; ++i)
                filtered[c][i] = shelfState[c].step(shelf, passState[c].step(pass, in[i]));
        }
        for (int i = 0; i < n; ++i) {
            float power = 0.0f;
            for (int c = 0; c < channelCount; ++c)
                power += filtered[c][i] * filtered[c][i];
            envelope = envelope * decay + power;
            largest = std::max(largest, envelope);
        }
    }
    const float loudness = 10.0f * std::log10(2.0f * largest / (T * static_cast<float>(channelCount))) - 0.691f;
    return std::max(loudness, -300.0f);
}
