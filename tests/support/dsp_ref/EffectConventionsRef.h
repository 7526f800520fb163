#pragma once

// Scalar double-precision models of the effect blocks' shared components: the one-pole low-pass and high-pass and
// the per-batch ramp, written from their formulas and not shared with the code under test, for tests that follow
// a block's whole output in double.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace DspRef {

struct OnePole
{
    double p = 0, a = 1, hpGain = 1;
    double y = 0, xPrevious = 0;

    explicit OnePole(double cutoff)
    {
        p = std::exp(-2.0 * std::numbers::pi * std::clamp(cutoff, 0.0, 0.5));
        a = 1 - p;
        hpGain = (1 + p) / 2;
    }
    double lowpass(double x) { return y = p * y + a * x; }
    double highpass(double x)
    {
        y = p * y + hpGain * (x - xPrevious);
        xPrevious = x;
        return y;
    }
};

// The ramp toward the latest target, one value per batch.
struct BatchRamp
{
    int stepCount = 64;
    double maxStep = 1e6, minStep = 0.0001;
    bool started = false;
    double start = 0, target = 0, current = 0, step = 0;
    long steps = 0, counter = 0;

    double next(double g)
    {
        if (!started) {
            started = true;
            start = target = current = g;
            steps = counter = 0;
            return g;
        }
        double r = g;
        if (g != target) {
            start = current;
            target = g;
            const double delta = g - current;
            steps = counter = 0;
            if (delta != 0) {
                step = delta / (stepCount + 1);
                steps = stepCount;
                if (std::fabs(step) > maxStep) {
                    step = std::copysign(maxStep, delta);
                    steps = static_cast<long>(std::floor(delta / step));
                }
                if (std::fabs(step) >= minStep && steps > 0) {
                    counter = 1;
                    r = start + step;
                } else {
                    steps = 0;
                }
            }
        } else if (counter < steps) {
            ++counter;
            r = start + counter * step;
        }
        current = r;
        return r;
    }
};

} // namespace DspRef
