// The simple reverb block against JUCE's stereo reverb at the same room size and damping (the same comb feedback
// and damping mappings), measured in the same run. Each row processes stereo 64-frame batches of the same noise at
// 48 kHz; counters give samples per second, and the ratio of a pair is the figure.

#include "bench/EffectBench.h"
#include "platform/audio/blocks/cSimpleReverbBlock.h"

#include <array>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using EffectBench::countSamples;
using EffectBench::kFrames;

constexpr float kRate = 48000.0f;
constexpr float kRoomSize = 0.5f;
constexpr float kDamping = 0.5f;

void BM_SimpleReverbBlock(benchmark::State& state)
{
    EffectBench::cInstance instance;
    const Block::pBlock block = instance.make("cSimpleReverb", "");
    auto& reverb = static_cast<Block::cSimpleReverbBlock&>(*block);
    reverb.prepare(kRate);
    instance.set("B_RoomSize", kRoomSize);
    instance.set("B_Dampening", kDamping);
    EffectBench::processNoise(state, reverb);
}
BENCHMARK(BM_SimpleReverbBlock);

void BM_JuceReverb(benchmark::State& state)
{
    juce::Reverb reverb;
    juce::Reverb::Parameters parameters;
    parameters.roomSize = kRoomSize;
    parameters.damping = kDamping;
    parameters.wetLevel = 0.33f;
    parameters.dryLevel = 1.0f;
    parameters.width = 1.0f;
    reverb.setParameters(parameters);
    reverb.setSampleRate(kRate);
    const auto in = EffectBench::noise();
    EffectBench::tStereoBatch work{};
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
