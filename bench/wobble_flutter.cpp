// The wobbler and flutter blocks against the plainest code that does the same work, measured in the same run on
// stereo 64-frame batches at 44.1 kHz: the wobbler (both depths and rates at the middle of their ranges, Mix 0.5)
// against JUCE's linear-interpolating delay line whose delay a std::sin LFO sets every sample (a naive modulated
// delay), and the flutter (8 Hz, wear and drop-outs on) against a plain sine-gain loop. Counters give samples per
// second; the ratio of a pair is the figure.

#include "bench/EffectBench.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using EffectBench::cInstance;
using EffectBench::countSamples;
using EffectBench::kFrames;
using EffectBench::noise;

constexpr float kRate = 44100.0f;

// A block made by type, prepared, enabled and given its parameters (prefix "B_").
void runBlock(benchmark::State& state, const char* type,
              std::initializer_list<std::pair<const char*, float>> parameters)
{
    cInstance instance;
    const Block::pBlock block = instance.make(type, "");
    auto& filter = static_cast<Block::abcFilter&>(*block);
    filter.prepare(kRate);
    instance.set("B_Enable", 1.0f);
    for (const auto& [name, value] : parameters)
        instance.set((std::string("B_") + name).c_str(), value);
    EffectBench::processNoise(state, filter);
    countSamples(state);
}

void BM_WobblerBlock(benchmark::State& state)
{
    runBlock(state, "cWobbler", {{"Depth", 0.5f}, {"Depth2", 0.5f}, {"Rate", 0.5f}, {"Rate2", 0.5f}, {"Mix", 0.5f}});
}
BENCHMARK(BM_WobblerBlock);

// The naive modulated delay: per channel a slow and a fast std::sin LFO set the delay of JUCE's delay line every
// sample, within the wobbler's range (40 ms), mixed half and half with the dry input.
void BM_JuceDelayLineSineLfo(benchmark::State& state)
{
    const float range = 2.0f * static_cast<float>(static_cast<int>(0.02f * kRate)) + 1.0f;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line(2048);
    line.prepare({kRate, static_cast<juce::uint32>(kFrames), 2});
    const auto in = noise();
    std::array<std::array<float, kFrames>, 2> out{};
    const double slowIncrement = 4.0 / kRate;
    const double fastIncrement = 8.0 / kRate;
    std::array<double, 2> slow{0.75, 0.75};
    std::array<double, 2> fast{0.75, 0.75};
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFrames; ++i) {
                const auto k = static_cast<size_t>(c);
                const double a = std::sin(2.0 * std::numbers::pi * slow[k]);
                const double b = std::sin(2.0 * std::numbers::pi * fast[k]);
                slow[k] += slowIncrement;
                slow[k] -= std::floor(slow[k]);
                fast[k] += fastIncrement;
                fast[k] -= std::floor(fast[k]);
                const float x = static_cast<float>((a + 1) / 2 * 0.4 + (b + 1) / 2 * 0.1);
                line.setDelay(1.0f + x * range);
                const float dry = in[k][static_cast<size_t>(i)];
                line.pushSample(c, dry);
                out[k][static_cast<size_t>(i)] = 0.5f * dry + 0.5f * line.popSample(c);
            }
        benchmark::DoNotOptimize(out);
    }
    countSamples(state);
}
BENCHMARK(BM_JuceDelayLineSineLfo);

void BM_FlutterBlock(benchmark::State& state)
{
    runBlock(state, "cFlutter",
             {{"Rate", 0.5f}, {"WearDepth", 0.5f}, {"DropOutsAmount", 1.0f}, {"DropOutSteerSig", 0.5f}});
}
BENCHMARK(BM_FlutterBlock);

// The plain sine-gain loop: one std::sin LFO per channel scaling it.
void BM_NaiveSineGain(benchmark::State& state)
{
    const auto in = noise();
    std::array<std::array<float, kFrames>, 2> work{};
    const double increment = 8.0 / kRate;
    std::array<double, 2> phase{0.0, 0.0};
    for (auto _ : state) {
        work = in;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFrames; ++i) {
                auto& p = phase[static_cast<size_t>(c)];
                const float gain = 1.0f - 0.25f * static_cast<float>(1.0 - std::sin(2.0 * std::numbers::pi * p));
                p += increment;
                p -= std::floor(p);
                work[static_cast<size_t>(c)][static_cast<size_t>(i)] *= gain;
            }
        benchmark::DoNotOptimize(work);
    }
    countSamples(state);
}
BENCHMARK(BM_NaiveSineGain);

} // namespace

BENCHMARK_MAIN();
