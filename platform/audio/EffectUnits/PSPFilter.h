#pragma once
// The biquad of the reverb networks: the cookbook coefficient sets (and two one-pole forms) from a rate, a type, a
// frequency, a Q and a gain, with its filter state beside them. The network that owns a filter runs it.

struct PSPFilter
{
    enum : int
    {
        kHighPass = 1,
        kOnePole = 2,
        kLowShelf = 3,
        kPeak = 4,
        kBandPass = 5,
        kNotch = 6,
        kHighShelf = 7,
        kLowPass = 8,
        kOnePoleHalf = 9,
        kAllPass = 10,
    };

    // Clears the state and computes the coefficients from the fields above them; a type outside 1-10 leaves every
    // coefficient at 1.
    void reset();

    float sampleRate = 44100.0f;
    int type = kAllPass;
    float frequency = 1000.0f;
    float q = 0.707f;
    float gain = 0.0f;
    // The unnormalised first denominator coefficient (the pole of the one-pole forms).
    float a0 = 1.0f;
    // Normalised by a0; the one-pole form of type 9 keeps (a0 + 1) / 2 in a1.
    float a1 = 1.0f;
    float a2 = 1.0f;
    float b0 = 1.0f;
    float b1 = 1.0f;
    float b2 = 1.0f;
    float state[6] = {};
};
