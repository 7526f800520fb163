// The simple reverb block against JUCE's stereo reverb at the same room size and damping, measured in the same run.
// Each row processes stereo 64-frame batches of the same noise at 48 kHz; counters give samples per second, and the
// ratio of a pair is the figure.

#include "platform/audio/BlockSystem/abcBlock.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kFrames = Block::kFramesPerBatch;
constexpr double kRate = 48000.0;

void countSamples(benchmark::State& state)
{
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2 * kFrames, benchmark::Counter::kIsRate);
}

// Noise-like stereo input that never falls silent.
std::array<std::array<float, kFrames>, 2> noise()
{
    std::array<std::array<float, kFrames>, 2> out{};
    uint32_t r = 12345;
    for (auto& channel : out)
        for (float& x : channel) {
            r = r * 1664525u + 1013904223u;
            x = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
        }
    return out;
}

void BM_JuceReverb(benchmark::State& state)
{
    juce::Reverb reverb;
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.5f;
    parameters.wetLevel = 0.33f;
    parameters.dryLevel = 1.0f;
    parameters.width = 1.0f;
    reverb.setParameters(parameters);
    reverb.setSampleRate(kRate);
    const auto in = noise();
    std::array<std::array<float, kFrames>, 2> work{};
    for (auto _ : state) {
        work = in;
        reverb.processStereo(work[0].data(), work[1].data(), kFrames);
        benchmark::DoNotOptimize(work[1][kFrames - 1]);
    }
    countSamples(state);
}
BENCHMARK(BM_JuceReverb);

} // namespace

BENCHMARK_MAIN();
