#include "platform/audio/EffectUnits/ProcessGain.h"

#include <algorithm>
#include <cmath>

namespace {

void multiply(int frames, float* samples, float gain)
{
    for (int i = 0; i < frames; ++i)
        samples[i] *= gain;
}

// One group of four frames (or the last, shorter one) at the gains gain + f x 0, 0.25, 0.5 and 0.75.
inline void rampGroup(float* samples, int count, float gain, float f)
{
    const float at[4] = {gain + f * 0.0f, gain + f * 0.25f, gain + f * 0.5f, gain + f * 0.75f};
    for (int j = 0; j < count; ++j)
        samples[j] *= at[j];
}

} // namespace

void ProcessGain(int frames, bool bypass, bool& silent, float* left, float* right, float& currentGain, float targetGain,
                 float sampleCoefficient, float blockCoefficient)
{
    float t = targetGain;
    if (std::fabs(t) < 1e-9f)
        t = 0.0f;
    if (std::fabs(t - 1.0f) < 1e-9f)
        t = 1.0f;
    // A gain that overflowed would never settle again.
    if (!std::isfinite(currentGain))
        currentGain = t;
    const bool stereo = right != left;

    if (std::fabs(currentGain - t) < 1e-4f) {
        currentGain = t;
        if (bypass || t == 1.0f || silent)
            return;
        if (t == 0.0f) {
            std::fill(left, left + frames, 0.0f);
            if (stereo)
                std::fill(right, right + frames, 0.0f);
            silent = true;
            return;
        }
        multiply(frames, left, t);
        if (stereo)
            multiply(frames, right, t);
        return;
    }
    if (silent || bypass) {
        currentGain = currentGain + (t - currentGain) * blockCoefficient;
        return;
    }
    float gain = currentGain;
    for (int i = 0; i < frames; i += 4) {
        // A frame count that is not a multiple of four ends with a shorter group that moves the gain as far.
        const int count = std::min(4, frames - i);
        const float f = (t - gain) * sampleCoefficient;
        rampGroup(left + i, count, gain, f);
        if (stereo)
            rampGroup(right + i, count, gain, f);
        gain += f;
    }
    currentGain = gain;
}
