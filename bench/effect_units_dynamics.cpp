// The compressor and delay units against JUCE's DSP classes, measured in the same run on stereo 64-frame blocks at
// 48000 Hz: "modernSoftComp" against juce::dsp::Compressor with the same threshold, ratio and times, and "delay" at
// a fixed 250 ms against juce::dsp::DelayLine without interpolation; the delay also while it glides between 100 and
// 400 ms (no JUCE row). Each iteration copies the same noise into the block first. Counters give samples per
// second; the ratio of the two rows of a pair is the figure.

#include "bench/UnitBench.h"
#include "platform/audio/EffectUnits/ModernCompPlugIn.h"
#include "platform/audio/EffectUnits/cAEDelayPlug.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using UnitBench::cStereoBlock;
using UnitBench::juceProcess;
using UnitBench::kFrames;
using UnitBench::runStereo;
constexpr double kDynamicsRate = 48000.0;

void processUnit(iAEPlug& unit, cStereoBlock& b)
{
    bool silent = false;
    unit.Process(kFrames, false, silent, b.left(), b.right());
}

void BM_ModernCompStereo(benchmark::State& state)
{
    ModernCompPlugIn unit;
    unit.SetParam(0, -24.0f);
    unit.SetParam(1, 4.0f);
    unit.SetParam(2, 10.0f);
    unit.SetParam(3, 100.0f);
    unit.ResetAudio(float(kDynamicsRate), kFrames, true);
    runStereo(state, [&](cStereoBlock& b) { processUnit(unit, b); });
    benchmark::DoNotOptimize(unit.GetFeedback(0));
}

void BM_JuceCompressorStereo(benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold(-24.0f);
    compressor.setRatio(4.0f);
    compressor.setAttack(10.0f);
    compressor.setRelease(100.0f);
    compressor.prepare({kDynamicsRate, juce::uint32(kFrames), 2});
    runStereo(state, [&](cStereoBlock& b) {
        float* channels[] = {b.left(), b.right()};
        juceProcess(compressor, channels, 2);
    });
}

void BM_DelayStereo(benchmark::State& state)
{
    cAEDelayPlug unit;
    unit.SetParam(0, 250.0f);
    unit.ResetAudio(float(kDynamicsRate), kFrames, true);
    runStereo(state, [&](cStereoBlock& b) { processUnit(unit, b); });
}

void BM_JuceDelayLineStereo(benchmark::State& state)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> line(int(0.5 * kDynamicsRate));
    line.prepare({kDynamicsRate, juce::uint32(kFrames), 2});
    line.setDelay(float(0.25 * kDynamicsRate));
    runStereo(state, [&](cStereoBlock& b) {
        float* channels[] = {b.left(), b.right()};
        juceProcess(line, channels, 2);
    });
}

// The time jumps every 64 blocks, well before a glide of about 22 blocks' time constant settles to whole samples.
void BM_DelayGlidingStereo(benchmark::State& state)
{
    cAEDelayPlug unit;
    unit.SetParam(0, 100.0f);
    unit.ResetAudio(float(kDynamicsRate), kFrames, true);
    int blocks = 0;
    runStereo(state, [&](cStereoBlock& b) {
        if (++blocks % 64 == 0)
            unit.SetParam(0, (blocks / 64) % 2 == 0 ? 100.0f : 400.0f);
        processUnit(unit, b);
    });
}

} // namespace

BENCHMARK(BM_ModernCompStereo);
BENCHMARK(BM_JuceCompressorStereo);
BENCHMARK(BM_DelayStereo);
BENCHMARK(BM_JuceDelayLineStereo);
BENCHMARK(BM_DelayGlidingStereo);

BENCHMARK_MAIN();
