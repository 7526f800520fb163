#pragma once
// What the effect units' benchmarks share: the batch noise in a 16-byte-aligned block, as the chain passes it,
// copied afresh into the block before each iteration, and a JUCE processor run over the same channels.

#include "bench/EffectBench.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace UnitBench {

using EffectBench::countSamples;
using EffectBench::kFrames;

// 16-byte aligned, as the chain's batch buffers are.
struct cStereoBlock
{
    alignas(16) EffectBench::tStereoBatch fChannels = EffectBench::noise();
    float* left() { return fChannels[0].data(); }
    float* right() { return fChannels[1].data(); }
};

// Runs process on a fresh copy of the noise each iteration.
template <typename F> void runStereo(benchmark::State& state, F process)
{
    const cStereoBlock in;
    cStereoBlock work;
    for (auto _ : state) {
        work = in;
        process(work);
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, 2 * kFrames);
}

template <typename F> void runMono(benchmark::State& state, F process)
{
    const cStereoBlock in;
    cStereoBlock work;
    for (auto _ : state) {
        work.fChannels[0] = in.fChannels[0];
        process(work.left());
        benchmark::DoNotOptimize(work);
    }
    countSamples(state, kFrames);
}

inline void juceProcess(auto& processor, float* const* channels, int count)
{
    juce::dsp::AudioBlock<float> block(channels, static_cast<size_t>(count), kFrames);
    processor.process(juce::dsp::ProcessContextReplacing<float>(block));
}

} // namespace UnitBench
