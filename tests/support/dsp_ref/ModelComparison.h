#pragma once

// What the comparisons of a block against its double model share: a schedule of parameter sets that change at
// batch boundaries, and the largest error relative to the largest expected value over a whole run.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace DspRef {

// The entry of steps (each with an int `from`, ascending) in force at batch.
template <typename tStep, size_t N> const tStep& stepAt(const tStep (&steps)[N], int batch)
{
    size_t at = 0;
    while (at + 1 < N && steps[at + 1].from <= batch)
        ++at;
    return steps[at];
}

class RelativeError
{
public:
    void add(double got, double expected)
    {
        fLargestError = std::max(fLargestError, std::fabs(got - expected));
        fLargest = std::max(fLargest, std::fabs(expected));
    }
    // The largest error over the largest expected magnitude (0 when nothing was expected).
    double relative() const { return fLargest > 0.0 ? fLargestError / fLargest : fLargestError; }

private:
    double fLargestError = 0.0;
    double fLargest = 0.0;
};

} // namespace DspRef
