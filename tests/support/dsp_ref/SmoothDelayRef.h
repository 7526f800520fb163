#pragma once

// A scalar double-precision model of the smooth delay block: per channel a slewed delay (at most sampleRate/256
// samples a batch, snapping within 1e-6 sample), moved linearly across each batch and read with four-point
// Catmull-Rom interpolation (linear below one sample). Written from the formulas, not shared with the code under
// test. No enable switch, tail or reset: the tests feed it sounding batches from the first enabled one.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

class SmoothDelay
{
public:
    explicit SmoothDelay(double sampleRate) : fRate(sampleRate)
    {
        size_t size = 2;
        while (size < static_cast<size_t>(std::ceil(4.0 * sampleRate)))
            size <<= 1;
        for (auto& line : fLines)
            line.assign(size, 0.0);
    }

    // One batch of 64 frames per channel, in place; time in seconds, mode as the block reads StereoMode.
    void process(std::vector<std::vector<double>>& audio, double time, int mode)
    {
        const double size = static_cast<double>(fLines[0].size());
        for (size_t c = 0; c < audio.size(); ++c) {
            const double target =
                (mode == 3 || mode == static_cast<int>(c) + 1) ? std::clamp(time * fRate, 0.0, size - 4.0) : 0.0;
            double& current = fCurrent[c];
            if (fFirst[c]) {
                current = target;
                fFirst[c] = false;
            } else {
                const double diff = target - current;
                current = std::fabs(diff) < 1e-6
                              ? target
                              : current + std::copysign(std::min(fRate / 256.0, std::fabs(diff)), diff);
            }
            const double dOld = fPrevious[c];
            for (size_t k = 0; k < 64; ++k) {
                write(c, audio[c][k]);
                const double d = current + (63.0 - static_cast<double>(k)) * (dOld - current) / 64.0;
                audio[c][k] = read(c, std::max(d, 0.0));
            }
            fPrevious[c] = current;
        }
    }

private:
    void write(size_t c, double x)
    {
        fWrite[c] = (fWrite[c] + 1) % fLines[c].size();
        fLines[c][fWrite[c]] = x;
    }
    // The sample j writes before the last one.
    double at(size_t c, long j) const
    {
        const long n = static_cast<long>(fLines[c].size());
        return fLines[c][static_cast<size_t>(((static_cast<long>(fWrite[c]) - j) % n + n) % n)];
    }
    double read(size_t c, double d) const
    {
        const long i = static_cast<long>(d);
        const double t = d - static_cast<double>(i);
        const double b = at(c, i), cc = at(c, i + 1);
        if (i < 1)
            return b + t * (cc - b);
        const double a = at(c, i - 1), dd = at(c, i + 2);
        return b + 0.5 * t * ((cc - a) + t * ((2 * a - 5 * b + 4 * cc - dd) + t * (3 * (b - cc) + dd - a)));
    }

    double fRate;
    std::array<std::vector<double>, 2> fLines;
    std::array<size_t, 2> fWrite{};
    std::array<double, 2> fCurrent{};
    std::array<double, 2> fPrevious{};
    std::array<bool, 2> fFirst{true, true};
};

} // namespace DspRef
