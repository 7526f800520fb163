#pragma once

// Lagrange interpolation through the source frames around a fractional position, in double: the model of the
// resampling reader (four points) and of JUCE's Lagrange interpolator (five points, centred on the frame below).

#include <cmath>
#include <cstdint>
#include <vector>

namespace DspRef {

// points 4: nodes floor(p) - 1 .. floor(p) + 2; points 5: floor(p) - 2 .. floor(p) + 2. Frames outside the
// source are 0.
inline double lagrangeAt(const std::vector<float>& x, double p, int points = 4)
{
    const auto e = static_cast<int64_t>(std::floor(p));
    const double t = p - static_cast<double>(e);
    const int first = -(points - 1) / 2;
    double sum = 0.0;
    for (int k = first; k < first + points; ++k) {
        const int64_t i = e + k;
        if (i < 0 || i >= static_cast<int64_t>(x.size()))
            continue;
        double w = 1.0;
        for (int j = first; j < first + points; ++j)
            if (j != k)
                w *= (t - j) / static_cast<double>(k - j);
        sum += w * static_cast<double>(x[static_cast<size_t>(i)]);
    }
    return sum;
}

} // namespace DspRef
