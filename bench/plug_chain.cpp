// The smoothed gain of the effect units against JUCE's gain processor, measured in the same run on stereo 64-frame
// blocks at 48000 Hz while ramping: ProcessGain at its 40 Hz step and juce::dsp::Gain with a linear ramp of the
// length ProcessGain takes to settle (about 36 ms); both flip their target between 0.25 and 1 every 20 blocks, so
// that neither ever settles. Counters give samples per second; the ratio of the two rows is the figure.

#include "bench/EffectBench.h"
#include "platform/audio/EffectUnits/ProcessGain.h"

#include <cmath>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using EffectBench::countSamples;
using EffectBench::kFrames;
constexpr double kRate = 48000.0;
constexpr int kFlipEvery = 20;
// Settling from one target to the other within 1e-4 at the 40 Hz step: ln(0.75 / 1e-4) / (2 pi 40) seconds.
const double kRampSeconds = std::log(0.75 / 1e-4) / (2.0 * 3.14159265358979 * 40.0);

// 16-byte aligned, as the chain's batch buffers are.
struct cStereoBlock
{
    alignas(16) EffectBench::tStereoBatch fChannels = EffectBench::noise();
    float* left() { return fChannels[0].data(); }
    float* right() { return fChannels[1].data(); }
};

void BM_ProcessGainRamping(benchmark::State& state)
{
    const float sampleCoefficient = 1.0f - std::exp(-2.0f * 3.14159265f * 40.0f / float(kRate));
    const float blockCoefficient = 1.0f - std::exp(-2.0f * 3.14159265f * 10.0f * kFrames / float(kRate));
    const cStereoBlock in;
    cStereoBlock work;
    float current = 0.25f;
    float target = 1.0f;
    int blocks = 0;
    for (auto _ : state) {
        if (++blocks == kFlipEvery) {
            blocks = 0;
            target = target == 1.0f ? 0.25f : 1.0f;
        }
        work = in;
        bool silent = false;
        ProcessGain(kFrames, false, silent, work.left(), work.right(), current, target, sampleCoefficient,
                    blockCoefficient);
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

void BM_JuceGainRamping(benchmark::State& state)
{
    juce::dsp::Gain<float> gain;
    gain.setRampDurationSeconds(kRampSeconds);
    gain.prepare({kRate, juce::uint32(kFrames), 2});
    gain.setGainLinear(1.0f);
    const cStereoBlock in;
    cStereoBlock work;
    float target = 1.0f;
    int blocks = 0;
    for (auto _ : state) {
        if (++blocks == kFlipEvery) {
            blocks = 0;
            target = target == 1.0f ? 0.25f : 1.0f;
            gain.setGainLinear(target);
        }
        work = in;
        float* channels[] = {work.left(), work.right()};
        juce::dsp::AudioBlock<float> block(channels, 2, kFrames);
        gain.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

} // namespace

BENCHMARK(BM_ProcessGainRamping);
BENCHMARK(BM_JuceGainRamping);

BENCHMARK_MAIN();
