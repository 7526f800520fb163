#pragma once

// The discrete Fourier transform of a signal whose length is a power of two (iterative radix-2, in double), for
// tests that check a response at every bin.

#include <complex>
#include <numbers>
#include <utility>
#include <vector>

namespace DspRef {

inline std::vector<std::complex<double>> dft(const std::vector<double>& signal)
{
    const size_t n = signal.size();
    std::vector<std::complex<double>> x(signal.begin(), signal.end());
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
    return x;
}

} // namespace DspRef
