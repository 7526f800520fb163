// The compressor and limiter blocks against JUCE's compressor and limiter on the same stereo noise at 48 kHz, in the
// same run: the compressor at -24 dB, 2.83:1, 10 ms attack and 100 ms release (its defaults but for the threshold;
// RMS and peak detection), the limiter at 0 dB (its default threshold) against JUCE's at 0 dB with 100 ms release.
// Each row processes stereo 64-frame batches; counters give samples per second, and the ratio of a pair is the
// figure.

#include "bench/EffectBench.h"

#include <juce_dsp/juce_dsp.h>

namespace {

using EffectBench::countSamples;
using EffectBench::kFrames;

constexpr float kRate = 48000.0f;

void runBlock(benchmark::State& state, const char* type, float averaging)
{
    EffectBench::cInstance instance;
    const Block::pBlock block = instance.make(type, "");
    auto& filter = static_cast<Block::abcFilter&>(*block);
    filter.prepare(kRate);
    instance.set("B_Threshold", 0.5f);
    instance.set("B_Averaging", averaging);
    EffectBench::processNoise(state, filter);
}

template <typename tProcessor> void runJuce(benchmark::State& state, tProcessor& processor)
{
    processor.prepare({kRate, static_cast<juce::uint32>(kFrames), 2});
    const auto in = EffectBench::noise();
    EffectBench::tStereoBatch work{};
    float* channels[2] = {work[0].data(), work[1].data()};
    juce::dsp::AudioBlock<float> block(channels, 2, static_cast<size_t>(kFrames));
    for (auto _ : state) {
        work = in;
        processor.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(work[1][kFrames - 1]);
    }
    countSamples(state);
}

void BM_SimpleCompBlockRms(benchmark::State& state)
{
    runBlock(state, "cSimpleComp", 1.0f);
}
BENCHMARK(BM_SimpleCompBlockRms);

void BM_SimpleCompBlockPeak(benchmark::State& state)
{
    runBlock(state, "cSimpleComp", 0.0f);
}
BENCHMARK(BM_SimpleCompBlockPeak);

void BM_JuceCompressor(benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    compressor.setThreshold(-24.0f);
    compressor.setRatio(2.83f);
    compressor.setAttack(10.0f);
    compressor.setRelease(100.0f);
    runJuce(state, compressor);
}
BENCHMARK(BM_JuceCompressor);

void BM_LimiterBlock(benchmark::State& state)
{
    runBlock(state, "cLimiter", 1.0f);
}
BENCHMARK(BM_LimiterBlock);

void BM_JuceLimiter(benchmark::State& state)
{
    juce::dsp::Limiter<float> limiter;
    limiter.setThreshold(0.0f);
    limiter.setRelease(100.0f);
    runJuce(state, limiter);
}
BENCHMARK(BM_JuceLimiter);

} // namespace

BENCHMARK_MAIN();
