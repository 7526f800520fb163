#pragma once

// The low-frequency oscillator of the modulation effects: a phase in [0, 1) stepped once per sample and one of
// seventeen shape functions read at it. Blocks hold one per voice or channel, owned by the rendering thread.
// The random shapes draw from a small generator kept in the oscillator's own state, so that oscillators neither
// share nor lock a process-wide one.

#include <cmath>
#include <cstdint>

class cLFO
{
public:
    struct wavestate
    {
        float lastPhase = -0.5f; // the phase of the previous SampleNHold call; above the current one after a wrap
        float held = 0.0f;
        uint32_t random = 0x2545F491u; // generator word of SampleNHold and Random; never 0
    };

    using tShape = float (*)(float phase, wavestate& state);

    tShape shape = &cLFO::Sine;
    wavestate state;
    float phase = 0.0f;
    float increment = 20.0f / 44100.0f;
    float rate = 20.0f;
    float inverseSampleRate = 1.0f / 44100.0f;

    // Oscillators made one after another draw different random sequences, as they would from one shared
    // generator; seed() makes a sequence reproducible.
    cLFO();

    void seed(uint32_t value);
    void setSampleRate(float sampleRate);
    void setRate(float hz);

    // The default shape is called inline: through the pointer, the phase would go to memory and back every sample.
    float sample() { return shape == &cLFO::Sine ? Sine(phase, state) : shape(phase, state); }
    // Wraps in both directions: scripts may set negative rates, and any increment, however large or not finite,
    // leaves the phase in [0, 1). Subtracting 1 in a loop never ends for an increment of 1e30 (phase - 1 == phase)
    // and cannot bring a negative phase back; the fractional part handles both. Rounding can give exactly 1 (a tiny
    // negative phase plus 1), and NaN or infinity have no fractional part: both restart the cycle. Inline, so that
    // the phase can stay in a register across a loop of samples.
    void step()
    {
        phase += increment;
        if (!(phase >= 0.0f && phase < 1.0f)) {
            phase = wrapped(phase);
        }
    }

    // x brought into [0, 1) by its fractional part, for phases set from script values; NaN and infinities, which
    // have none, give 0.
    static float wrapped(float x)
    {
        x -= std::floor(x);
        return x >= 0.0f && x < 1.0f ? x : 0.0f;
    }

    // A value in rand()'s range, 0 to 2^31 - 1.
    static int32_t nextRandom(wavestate& state);
    // rand() x 2^-31 x 2 - 1: -1 up to 1.
    static float randomValue(wavestate& state);

    // The shape for a block's shape number (0 Triangle90, 1 Cosine, 2 Square, 3 SawtoothDown, and for the eight
    // shape blocks also 4 Steps3Down, 5 Steps4Down, 6 Steps6Down, 7 SampleNHold), inverted (Triangle270,
    // CosineInv, SquareInv, SawtoothUp, Steps3Up, Steps4Up, Steps6Up; SampleNHold has none) when asked; nullptr
    // for a number outside the list, which keeps the previous shape.
    static tShape shapeForNumber(int number, bool inverted, int shapeCount);

    // Inline: the modulation effects' default shape, called per sample.
    static float Sine(float x, wavestate&)
    {
        // The same operations on both halves, so the compiler can select instead of branching.
        const bool firstHalf = x < 0.5f;
        const float d = x - (firstHalf ? 0.25f : 0.75f);
        return quarterCosine(d * d) * (firstHalf ? kShapeK : -kShapeK);
    }
    static float Cosine(float x, wavestate& state);
    static float CosineInv(float x, wavestate& state);
    static float Square(float x, wavestate& state);
    static float SquareInv(float x, wavestate& state);
    static float Triangle90(float x, wavestate& state);
    static float Triangle270(float x, wavestate& state);
    static float SawtoothUp(float x, wavestate& state);
    static float SawtoothDown(float x, wavestate& state);
    static float Steps3Down(float x, wavestate& state);
    static float Steps3Up(float x, wavestate& state);
    static float Steps4Down(float x, wavestate& state);
    static float Steps4Up(float x, wavestate& state);
    static float Steps6Down(float x, wavestate& state);
    static float Steps6Up(float x, wavestate& state);
    static float SampleNHold(float x, wavestate& state);
    static float Random(float x, wavestate& state);

    // P(s) x kShapeK approximates cos(2 pi sqrt(s)) on the quarter wave; P(0) x kShapeK is 1 to float precision.
    static constexpr float kShapeK = 1.00119519f;
    static float quarterCosine(float s) { return (57.341507f * s - 19.564743f) * s + 0.998806179f; }
};
