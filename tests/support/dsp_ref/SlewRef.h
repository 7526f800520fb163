#pragma once

// A model of the effect blocks' slew smoother: it moves toward its target by at most a fixed step per call and
// snaps within 1e-6. Its position is a float in 1/16384 units, as the blocks define it: a slow slide over
// thousands of steps accumulates that rounding, and a double position would measure it instead of the signal
// path that follows.

#include <algorithm>
#include <cmath>

namespace DspRef {

struct Slew
{
    float maxStep;
    bool first = true;
    float current = 0;

    // step: the largest move per call, in units.
    explicit Slew(double step) : maxStep(static_cast<float>(step * 16384)) {}
    double next(double target)
    {
        const float t = static_cast<float>(target * 16384);
        if (first) {
            first = false;
            current = t;
        } else if (t != current) {
            const float diff = t - current;
            current =
                std::fabs(diff) < 0.016384f ? t : current + std::copysign(std::min(maxStep, std::fabs(diff)), diff);
        }
        return static_cast<double>(current) / 16384;
    }
};

} // namespace DspRef
