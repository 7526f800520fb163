#pragma once

// A control value that follows its target by at most a fixed step per call and snaps once it is close. Callers
// scale values by 16384 on the way in and back on the way out, so the snap distance 0.016384 is 1e-6 of a unit.
// Owned by one block and used on the rendering thread.

#include <algorithm>
#include <cmath>

struct cSlewSmoother
{
    float minStep = 0.016384f;
    float current = 0.0f;
    float coefficient = 1.0f;
    float maxStep = 1.0f;
    bool first = true; // the next target is taken at once

    // maximumStep and time come from each block's own settings.
    void setup(float maximumStep, float time)
    {
        maxStep = maximumStep;
        coefficient = 1.0f - std::exp(-3.1415927f * maximumStep / time);
        minStep = 0.016384f;
    }

    float step(float target)
    {
        if (first) {
            current = target;
            first = false;
        } else if (target != current) {
            const float d = (target - current) * coefficient;
            const float size = std::fabs(d);
            if (size < minStep) {
                current = target;
            } else {
                current += std::copysign(std::min(maxStep, size), d);
            }
        }
        return current;
    }
};
