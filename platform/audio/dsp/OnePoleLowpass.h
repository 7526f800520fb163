#pragma once

// Coefficients of a one-pole low-pass (and its matching high-pass) at a cutoff normalised to the sample rate.
// The filter states belong to the user, one per channel; the step functions pass them through the denormal
// guard. Owned by one block and used on the rendering thread.

#include "platform/audio/dsp/DenormalGuard.h"

#include <algorithm>
#include <cmath>

struct cOnePoleLowpass
{
    float cutoff = -1.0f; // -1: not set yet
    float maxCutoff = 0.5f;
    float a = 1.0f;      // 1 - p
    float hpGain = 1.0f; // (1 + p) / 2
    float p = 0.0f;

    struct cHighpassState
    {
        float xPrevious = 0.0f;
        float y = 0.0f;
    };

    // Recomputes only when the clamped cutoff changes. A cutoff that is no finite number is ignored: NaN would
    // pass the clamp and stay in the coefficients, and in every state they touch, for ever.
    void setCutoff(float f)
    {
        if (!std::isfinite(f) || f == cutoff) {
            return;
        }
        f = std::clamp(f, 0.0f, maxCutoff);
        if (f == cutoff) {
            return;
        }
        cutoff = f;
        p = std::exp(-6.2831855f * f);
        a = 1.0f - p;
        hpGain = (1.0f + p) * 0.5f;
    }

    float lowpass(float& y, float x) const
    {
        y = denormalGuard(p * y + a * x);
        return y;
    }

    float highpass(cHighpassState& s, float x) const
    {
        s.y = denormalGuard(p * s.y + hpGain * (x - s.xPrevious));
        s.xPrevious = x;
        return s.y;
    }
};
