#pragma once

// Scalar double-precision models of the biquad section (coefficients and direct form II) and the Linkwitz-Riley
// crossover: the cookbook formulas written out again, not shared with the code under test, and the exact frequency
// response of a section, so that tests compare the single-precision code against them.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace DspRef {

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // normalised by a0

    // type as the filter's enumeration: 0 low-pass, 1 band-pass (peak gain Q), 2 high-pass, 3 notch, 4 peak (dB),
    // 5 peak (linear factor), 6 low shelf (dB), 7 high shelf (dB), 8 band-pass with a 0 dB peak, 9 all-pass; anything
    // else passes through.
    static Biquad setup(int type, double frequency, double q, double gain)
    {
        const double w0 = 2.0 * std::numbers::pi * std::min(frequency, 0.49);
        const double cs = std::cos(w0);
        const double alpha = std::sin(w0) / (2.0 * q);
        const double A = type == 5 ? gain : std::pow(10.0, gain / 40.0);
        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
        if ((type >= 0 && type <= 5) || type == 8 || type == 9) {
            a0 = 1 + alpha;
            a1 = -2 * cs;
            a2 = 1 - alpha;
        }
        switch (type) {
        case 0:
            b0 = b2 = (1 - cs) / 2;
            b1 = 1 - cs;
            break;
        case 1:
            b0 = q * alpha;
            b2 = -q * alpha;
            break;
        case 2:
            b0 = b2 = (1 + cs) / 2;
            b1 = -(1 + cs);
            break;
        case 3:
            b0 = b2 = 1;
            b1 = -2 * cs;
            break;
        case 4:
        case 5:
            b0 = 1 + alpha * A;
            b1 = -2 * cs;
            b2 = 1 - alpha * A;
            a0 = 1 + alpha / A;
            a2 = 1 - alpha / A;
            break;
        case 6:
        case 7: {
            const double s = 2 * std::sqrt(A) * alpha;
            const double sign = type == 6 ? 1.0 : -1.0; // the high shelf mirrors the low shelf's cos terms
            b0 = A * ((A + 1) - sign * (A - 1) * cs + s);
            b1 = sign * 2 * A * ((A - 1) - sign * (A + 1) * cs);
            b2 = A * ((A + 1) - sign * (A - 1) * cs - s);
            a0 = (A + 1) + sign * (A - 1) * cs + s;
            a1 = -sign * 2 * ((A - 1) + sign * (A + 1) * cs);
            a2 = (A + 1) + sign * (A - 1) * cs - s;
            break;
        }
        case 8:
            b0 = alpha;
            b2 = -alpha;
            break;
        case 9:
            b0 = 1 - alpha;
            b1 = -2 * cs;
            b2 = 1 + alpha;
            break;
        default:
            break;
        }
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
};

// A section in direct form II over a whole signal, from silence: w = x - a1 w1 - a2 w2, y = b0 w + b1 w1 + b2 w2.
// numeratorScale multiplies b0, b1, b2 (the a0 of Biquad::setup, for a section whose numerator is not normalised).
inline std::vector<double> directFormII(const Biquad& section, const std::vector<double>& x,
                                        double numeratorScale = 1.0)
{
    const double b0 = section.b0 * numeratorScale, b1 = section.b1 * numeratorScale, b2 = section.b2 * numeratorScale;
    std::vector<double> y(x.size());
    double w1 = 0.0, w2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = x[i] - section.a1 * w1 - section.a2 * w2;
        y[i] = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
    }
    return y;
}

// The response of a section with these coefficients at a normalised frequency (cycles per sample).
inline std::complex<double> response(double b0, double b1, double b2, double a1, double a2, double frequency)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

inline double magnitudeDb(std::complex<double> h)
{
    return 20.0 * std::log10(std::abs(h));
}

} // namespace DspRef
