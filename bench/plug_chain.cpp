// The effect chain and the smoothed gain, measured in the same run on stereo 64-frame blocks at 48000 Hz. A chain
// of "gain", "lp12", "panWidth" and "satLimit" against the same four units called one after the other: the ratio
// is the chain's own overhead. ProcessGain while ramping at its 40 Hz step against juce::dsp::Gain with a linear
// ramp of the length ProcessGain takes to settle (about 36 ms); both flip their target between 0.25 and 1 every 20
// blocks, so that neither ever settles. Counters give samples per second; the ratio of the two rows of a pair is
// the figure.

#include "bench/EffectBench.h"
#include "platform/audio/EffectUnits/CreatePlug.h"
#include "platform/audio/EffectUnits/ProcessGain.h"
#include "platform/audio/EffectUnits/cAEPlugChain.h"

#include <cmath>
#include <vector>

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

// The four units with settings that make each of them work on every sample.
std::vector<pAEPlug> chainUnits()
{
    std::vector<pAEPlug> units;
    for (const char* name : {"gain", "lp12", "panWidth", "satLimit"})
        units.push_back(CreatePlug(name, nullptr));
    units[0]->SetParam(1, -3.0f);
    units[1]->SetParam(0, 2000.0f);
    units[1]->SetParam(1, 0.9f);
    units[2]->SetParam(0, 0.3f);
    units[2]->SetParam(1, 0.6f);
    units[3]->SetParam(0, -6.0f);
    for (const pAEPlug& unit : units)
        unit->ResetAudio(float(kRate), kFrames, true);
    return units;
}

void BM_ChainOfFour(benchmark::State& state)
{
    cAEPlugChain chain(nullptr, nullptr);
    for (const pAEPlug& unit : chainUnits())
        chain.AddUnit(unit);
    const cStereoBlock in;
    cStereoBlock work;
    for (auto _ : state) {
        work = in;
        bool silent = false;
        chain.Process(kFrames, false, silent, work.left(), work.right());
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

void BM_FourUnitsDirectly(benchmark::State& state)
{
    const std::vector<pAEPlug> units = chainUnits();
    const cStereoBlock in;
    cStereoBlock work;
    for (auto _ : state) {
        work = in;
        bool silent = false;
        for (const pAEPlug& unit : units)
            unit->Process(kFrames, false, silent, work.left(), work.right());
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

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

BENCHMARK(BM_ChainOfFour);
BENCHMARK(BM_FourUnitsDirectly);
BENCHMARK(BM_ProcessGainRamping);
BENCHMARK(BM_JuceGainRamping);

BENCHMARK_MAIN();
