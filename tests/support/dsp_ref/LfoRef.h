#pragma once

// A double-precision model of the modulation effects' LFO shapes, written from their formulas and not shared with
// the code under test. The phase itself is kept in single precision, as the blocks define it: a float phase
// accumulated in double drifts apart by whole percent of a cycle within seconds, which would measure the phase
// type, not the signal path.

#include <cmath>

namespace DspRef {

// The quarter-cosine polynomial of the shapes; P(0) x k is 1.
inline double lfoPolynomial(double s)
{
    return ((57.341507 * s - 19.564743) * s + 0.998806179) * 1.00119519;
}

// Shape numbers as the blocks pick them: 0 triangle from +1, 1 cosine, 2 square, 3 sawtooth down, 4 three steps
// down, 5 four steps down, 6 six steps down; inverted flips them (the inverse of each is its mirror image). 8 is the
// sine of the chorus.
inline double lfoShape(int number, bool inverted, float phase)
{
    const double x = phase;
    double v = 0;
    switch (number) {
    case 0:
        v = x < 0.5 ? 4 * (0.25 - x) : 4 * (x - 0.75);
        break;
    case 1:
        if (x < 0.25)
            v = lfoPolynomial(x * x);
        else if (x < 0.5)
            v = -lfoPolynomial((0.5 - x) * (0.5 - x));
        else if (x < 0.75)
            v = -lfoPolynomial((x - 0.5) * (x - 0.5));
        else
            v = lfoPolynomial((1 - x) * (1 - x));
        break;
    case 2:
        v = x < 0.5 ? 1 : -1;
        break;
    case 3:
        v = 2 * (0.5 - x);
        break;
    case 4:
        v = phase < 0.333f ? 1 : phase < 0.667f ? 0 : -1;
        break;
    case 5:
        v = phase < 0.25f ? 1 : phase < 0.5f ? 0.33 : phase < 0.75f ? -0.33 : -1;
        break;
    case 6:
        v = phase < 0.167f   ? 1
            : phase < 0.333f ? 0.6
            : phase < 0.5f   ? 0.2
            : phase < 0.667f ? -0.2
            : phase < 0.833f ? -0.6
                             : -1;
        break;
    case 8:
        return x < 0.5 ? lfoPolynomial((x - 0.25) * (x - 0.25)) : -lfoPolynomial((x - 0.75) * (x - 0.75));
    default:
        break;
    }
    return inverted ? -v : v;
}

// One oscillator: a float phase in [0, 1) stepped by a float increment.
struct Lfo
{
    float phase = 0;
    float increment = 0;

    void setRate(double hz, double sampleRate)
    {
        increment = static_cast<float>(hz) * static_cast<float>(1.0 / sampleRate);
    }
    void step()
    {
        phase += increment;
        phase -= std::floor(phase);
    }
};

} // namespace DspRef
