// The shared DSP steps of the effect blocks against their usual alternatives, measured in the same run: the biquad
// step on stereo 64-frame batches against JUCE's IIR filter (one per channel, processing each batch), and the
// LFO's polynomial sine against std::sin of the same phase, with the oscillator stepping and alone. Counters
// give samples per second; the ratio of the two rows of a pair is the figure.

#include "platform/audio/dsp/BiQuadFilter.h"
#include "platform/audio/dsp/LFO.h"

#include <array>
#include <cmath>
#include <numbers>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kFrames = 64;
constexpr double kRate = 48000.0;

// Two channels of a batch, filled with noise-like values that never decay to silence.
struct cStereoBatch
{
    std::array<std::array<float, kFrames>, 2> channel{};

    cStereoBatch()
    {
        uint32_t r = 12345;
        for (auto& c : channel) {
            for (float& x : c) {
                r = r * 1664525u + 1013904223u;
                x = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
            }
        }
    }
};

void countSamples(benchmark::State& state, int perIteration)
{
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * perIteration, benchmark::Counter::kIsRate);
}

void BM_BiquadStepStereo(benchmark::State& state)
{
    Filters::BiQuadFilter::Params p;
    p.Setup(Filters::BiQuadFilter::Peak, 1000.0f / float(kRate), 0.9f, 6.0f);
    std::array<Filters::BiQuadFilter::cState, 2> states{};
    cStereoBatch in, work;
    for (auto _ : state) {
        work = in;
        for (int c = 0; c < 2; ++c) {
            for (float& x : work.channel[c]) {
                x = Filters::BiQuadFilter::step(p, states[c], x);
            }
        }
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

void BM_JuceIIRFilterStereo(benchmark::State& state)
{
    auto coefficients =
        juce::dsp::IIR::Coefficients<float>::makePeakFilter(kRate, 1000.0f, 0.9f, juce::Decibels::decibelsToGain(6.0f));
    std::array<juce::dsp::IIR::Filter<float>, 2> filters{juce::dsp::IIR::Filter<float>(coefficients),
                                                         juce::dsp::IIR::Filter<float>(coefficients)};
    cStereoBatch in, work;
    for (auto _ : state) {
        work = in;
        for (int c = 0; c < 2; ++c) {
            float* data = work.channel[c].data();
            juce::dsp::AudioBlock<float> block(&data, 1, kFrames);
            filters[c].process(juce::dsp::ProcessContextReplacing<float>(block));
        }
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

void BM_LfoSine(benchmark::State& state)
{
    cLFO lfo;
    lfo.setSampleRate(float(kRate));
    lfo.setRate(3.7f);
    std::array<float, kFrames> out{};
    for (auto _ : state) {
        for (float& y : out) {
            y = lfo.sample();
            lfo.step();
        }
        benchmark::DoNotOptimize(out);
    }
    countSamples(state, kFrames);
}

void BM_StdSin(benchmark::State& state)
{
    cLFO lfo; // the same phase stepping, only the shape differs
    lfo.setSampleRate(float(kRate));
    lfo.setRate(3.7f);
    std::array<float, kFrames> out{};
    for (auto _ : state) {
        for (float& y : out) {
            y = std::sin(2.0f * std::numbers::pi_v<float> * lfo.phase);
            lfo.step();
        }
        benchmark::DoNotOptimize(out);
    }
    countSamples(state, kFrames);
}

// The shapes alone, over a batch of phases (no stepping chain between the samples).
std::array<float, kFrames> batchOfPhases()
{
    std::array<float, kFrames> phases{};
    for (int i = 0; i < kFrames; ++i) {
        phases[i] = static_cast<float>(i) * 0.0153f;
    }
    return phases;
}

void BM_SineShapeOnly(benchmark::State& state)
{
    const auto phases = batchOfPhases();
    cLFO::wavestate ws;
    std::array<float, kFrames> out{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(phases);
        for (int i = 0; i < kFrames; ++i) {
            out[i] = cLFO::Sine(phases[i], ws);
        }
        benchmark::DoNotOptimize(out);
    }
    countSamples(state, kFrames);
}

void BM_StdSinOnly(benchmark::State& state)
{
    const auto phases = batchOfPhases();
    std::array<float, kFrames> out{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(phases);
        for (int i = 0; i < kFrames; ++i) {
            out[i] = std::sin(2.0f * std::numbers::pi_v<float> * phases[i]);
        }
        benchmark::DoNotOptimize(out);
    }
    countSamples(state, kFrames);
}

} // namespace

BENCHMARK(BM_BiquadStepStereo);
BENCHMARK(BM_JuceIIRFilterStereo);
BENCHMARK(BM_LfoSine);
BENCHMARK(BM_StdSin);
BENCHMARK(BM_SineShapeOnly);
BENCHMARK(BM_StdSinOnly);

BENCHMARK_MAIN();
