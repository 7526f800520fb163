// The distortion units against a waveshaper measured in the same run on stereo 64-frame blocks at 48000 Hz:
// "distort" with shape 0 and a drive that makes it compensate, against juce::dsp::WaveShaper with std::tanh on the
// same buffers, and "magicDistort" with shape 3 and "tapeSat" against the same baseline. Counters give samples per
// second; the ratios to the shaper's row are the figures.

#include "bench/EffectBench.h"
#include "platform/audio/EffectUnits/CreatePlug.h"

#include <cmath>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using EffectBench::countSamples;
using EffectBench::kFrames;
constexpr double kDistortRate = 48000.0;

// 16-byte aligned, as the chain's batch buffers are.
struct cDistortBlock
{
    alignas(16) EffectBench::tStereoBatch fChannels = EffectBench::noise();
    float* left() { return fChannels[0].data(); }
    float* right() { return fChannels[1].data(); }
};

void runUnit(benchmark::State& state, const pAEPlug& unit)
{
    unit->ResetAudio(float(kDistortRate), kFrames, true);
    const cDistortBlock in;
    cDistortBlock work;
    for (auto _ : state) {
        work = in;
        bool silent = false;
        unit->Process(kFrames, false, silent, work.left(), work.right());
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

void runDistortion(benchmark::State& state, const char* name, float shape)
{
    const pAEPlug unit = CreatePlug(name, nullptr);
    unit->SetParam(unit->FindParam("shape"), shape);
    unit->SetParam(unit->FindParam("amount"), 60.0f);
    unit->SetParam(unit->FindParam("lowFreq"), 100.0f);
    unit->SetParam(unit->FindParam("highFreq"), 8000.0f);
    unit->SetParam(unit->FindParam("distLP"), 12000.0f);
    runUnit(state, unit);
}

void BM_DistortShape0(benchmark::State& state)
{
    runDistortion(state, "distort", 0.0f);
}

// Up to four arctangents per frame and channel.
void BM_MagicDistortShape3(benchmark::State& state)
{
    runDistortion(state, "magicDistort", 3.0f);
}

// Five filters and a table lookup per frame and channel.
void BM_TapeSat(benchmark::State& state)
{
    const pAEPlug unit = CreatePlug("tapeSat", nullptr);
    unit->SetParam(unit->FindParam("Drive"), 0.5f);
    unit->SetParam(unit->FindParam("HighComp"), 0.6f);
    runUnit(state, unit);
}

void BM_JuceTanhShaper(benchmark::State& state)
{
    juce::dsp::WaveShaper<float> shaper{[](float x) { return std::tanh(x); }};
    shaper.prepare({kDistortRate, juce::uint32(kFrames), 2});
    const cDistortBlock in;
    cDistortBlock work;
    for (auto _ : state) {
        work = in;
        float* channels[] = {work.left(), work.right()};
        juce::dsp::AudioBlock<float> block(channels, 2, kFrames);
        shaper.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

} // namespace

BENCHMARK(BM_DistortShape0);
BENCHMARK(BM_MagicDistortShape3);
BENCHMARK(BM_TapeSat);
BENCHMARK(BM_JuceTanhShaper);

BENCHMARK_MAIN();
