#pragma once

// A model of the curved multi-point envelope, in double precision and without the stepper's recurrence: the curve
// state of a segment is the closed form u_m = B^m (u0 + T / (B - 1)) - T / (B - 1) (straight: u0 - m f) of the
// steps m taken since the segment was entered or its constants last changed. The phase is a float, as the
// envelope defines it, so that segment changes fall on the same steps as in single precision; everything else is
// double. The same rules for rates that are no usable number (the leftover phase then restarts at 0).

#include <algorithm>
#include <cmath>
#include <vector>

namespace DspRef {

struct CurvedEnvelope
{
    std::vector<float> levels; // n points
    std::vector<float> rates;  // n - 1 segments
    std::vector<float> curves; // n - 1 segments
    int loopStart = 0;
    int loopEnd = 0;
    bool loop = false;
    float rateScale = 1.0f;

    int segment = -1;
    float phase = 0.0f;
    double startLevel = 0.0;
    double last = 0.0;

    void start(bool withLoop)
    {
        loop = withLoop;
        segment = 0;
        phase = 0.0f;
        startLevel = last = levels[0];
        hold(1.0);
    }

    // The constants of a segment run with phase step f and curve k.
    static void constants(float f, float k, double& b, double& t)
    {
        b = 1.0;
        t = -static_cast<double>(f);
        if (std::fabs(k - 0.5f) >= 0.0001f) {
            const double kd = k;
            const double bb = std::pow(1.0 / kd - 1.0, -2.0 * f);
            const double tt = (1.0 - bb) * kd * kd / (2.0 * kd - 1.0);
            if (std::isfinite(bb) && std::isfinite(tt)) {
                b = bb;
                t = tt;
            }
        }
    }
    // The curve state m steps (any real m) after u0, under the constants of (f, k).
    static double closedForm(double u0, double m, float f, float k)
    {
        double b, t;
        constants(f, k, b, t);
        if (b == 1.0)
            return u0 + m * t;
        const double fixed = t / (b - 1.0);
        return std::pow(b, m) * (u0 + fixed) - fixed;
    }

    double step()
    {
        if (segment < 0)
            return last;
        const int e = static_cast<int>(levels.size()) - 1;
        int s = segment;
        if (s < e) {
            phase += std::min(16.0f, rates[size_t(s)] * rateScale);
            while (phase >= 1.0f) {
                phase -= 1.0f;
                if (s >= e) {
                    phase = 0.0f;
                    s = e;
                    break;
                }
                const int previous = s;
                s = loop && s + 1 >= loopEnd ? loopStart : s + 1;
                startLevel = levels[size_t(s)];
                if (s >= e) {
                    hold(1.0 - phase);
                    continue;
                }
                const float rp = rates[size_t(previous)];
                const float rn = rates[size_t(s)];
                const bool usable = std::isfinite(rp) && rp != 0.0f && std::isfinite(rn) && rn != 0.0f;
                phase = usable ? phase * rn / rp : 0.0f;
                if (!std::isfinite(phase))
                    phase = 0.0f;
                const float f = std::min(16.0f, rn * rateScale);
                const float k = curves[size_t(s)];
                double entry = std::fabs(k - 0.5f) < 0.0001f ? 1.0 - phase : closedForm(1.0, phase, f, k);
                if (!std::isfinite(entry))
                    entry = 1.0 - phase;
                anchor(entry, f, k);
            }
        }
        if (loop && s >= loopEnd) {
            s = loopStart;
            startLevel = levels[size_t(loopStart)];
        }
        double level;
        if (s >= e || (loop && loopStart == loopEnd && s == loopStart)) {
            phase = 0.0f;
            hold(1.0);
            level = levels[size_t(std::min(s, e))];
        } else {
            const float f = std::min(16.0f, rates[size_t(s)] * rateScale);
            const float k = curves[size_t(s)];
            if (!curved || f != anchorF || k != anchorK)
                anchor(std::max(0.0, current()), f, k);
            ++steps;
            const double u = std::max(0.0, current());
            level = (levels[size_t(s) + 1] - startLevel) * (1.0 - u) + startLevel;
        }
        segment = s;
        last = level;
        return level;
    }

    // Where the curve state was anchored, and the steps since.
    double anchorU = 1.0;
    bool curved = false; // false: the state stands at anchorU
    float anchorF = 0.0f;
    float anchorK = 0.5f;
    long steps = 0;

    void anchor(double u, float f, float k)
    {
        anchorU = u;
        curved = true;
        anchorF = f;
        anchorK = k;
        steps = 0;
    }
    void hold(double u)
    {
        anchorU = u;
        curved = false;
        steps = 0;
    }
    double current() const { return curved ? closedForm(anchorU, double(steps), anchorF, anchorK) : anchorU; }
};

} // namespace DspRef
