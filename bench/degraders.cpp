// The degrading and stereo utility blocks against the plainest code for their core: the bit colour block against
// its own filter chain in a plain loop (and, for information, against a naive sample-and-hold plus truncating
// quantiser loop, the sample degrader's baseline), the stereo width block against a plain 2x2 matrix loop, and the
// click-fix block passing sound through against a memcpy of the batch. Each row processes stereo 64-frame batches
// of the same noise at 48 kHz; counters give samples per second, and the ratio of a pair is the figure.

#include "bench/EffectBench.h"
#include "platform/audio/dsp/DenormalGuard.h"
#include "platform/audio/dsp/OnePoleLowpass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <benchmark/benchmark.h>

namespace {

using EffectBench::countSamples;
using EffectBench::kFrames;

constexpr float kRate = 48000.0f;

void runBlock(benchmark::State& state, const char* type, std::initializer_list<std::pair<const char*, float>> values)
{
    EffectBench::cInstance instance;
    const Block::pBlock block = instance.make(type, "");
    auto& filter = static_cast<Block::abcFilter&>(*block);
    filter.prepare(kRate);
    for (const auto& [name, value] : values)
        instance.set(name, value);
    EffectBench::processNoise(state, filter);
}

void BM_BitColorBlock(benchmark::State& state)
{
    runBlock(state, "cBitColor", {{"B_Enable", 1.0f}, {"B_AliasSmoothing", 0.5f}});
}
BENCHMARK(BM_BitColorBlock);

void BM_SampleDegraderBlock(benchmark::State& state)
{
    runBlock(state, "cSampleDegrader", {});
}
BENCHMARK(BM_SampleDegraderBlock);

// The sample degrader with its LFO and transient detector running.
void BM_SampleDegraderBlockModulated(benchmark::State& state)
{
    runBlock(state, "cSampleDegrader", {{"B_LfoDepth", 0.5f}, {"B_AttackDepth", 0.8f}, {"B_DecayDepth", 0.3f}});
}
BENCHMARK(BM_SampleDegraderBlockModulated);

// The naive degrader: one hold counter for both channels, each taken sample cut to 128 levels.
void BM_NaiveHoldAndTruncate(benchmark::State& state)
{
    const auto in = EffectBench::noise();
    EffectBench::tStereoBatch work{};
    const float levels = 128.0f;
    const float ratio = kRate / 6000.0f;
    float counter = 0.0f;
    float held[2] = {};
    for (auto _ : state) {
        work = in;
        for (int i = 0; i < kFrames; ++i) {
            if (counter <= 0.0f) {
                for (int c = 0; c < 2; ++c)
                    held[c] = std::trunc(work[static_cast<size_t>(c)][static_cast<size_t>(i)] * levels) / levels;
                counter += ratio;
            }
            for (int c = 0; c < 2; ++c)
                work[static_cast<size_t>(c)][static_cast<size_t>(i)] = held[c];
            counter -= 1.0f;
        }
        benchmark::DoNotOptimize(work[1][kFrames - 1]);
    }
    countSamples(state);
}
BENCHMARK(BM_NaiveHoldAndTruncate);

// The bit colour block's per-sample chain at its settings above (one-pole band, 32-slot hold ring with feedback at
// a fixed rate, 16-level quantiser, interpolation, slew limit, output low-pass, mix), written as one plain loop per
// channel with every quantity constant: what the block costs beyond its own filters is the figure.
void BM_PlainBitColorFilters(benchmark::State& state)
{
    const auto in = EffectBench::noise();
    EffectBench::tStereoBatch work{};
    cOnePoleLowpass lowCut, highCut;
    lowCut.setCutoff(20.0f / kRate);
    highCut.setCutoff(20000.0f / kRate);
    const float step = 32.0f * 200.0f / kRate;
    const float levels = 16.0f;
    const float interp = 2.0f;
    const float slewLimit = 0.05f;
    const float outCoef = 0.5f;
    const float fb = 0.5f;
    const float fresh = (1.0f - fb) / (1.0f - 0.77f * fb);
    const float mix = 1.0f;
    struct cState
    {
        cOnePoleLowpass::cHighpassState highpass;
        float lowpass = 0.0f, accumulator = 0.0f, cur = 0.0f, prev = 0.0f, slew = 0.0f, output = 0.0f;
        int index = 0;
        std::array<float, 32> ring{};
    };
    std::array<cState, 2> states{};
    states[1].accumulator = 0.5f;
    for (auto _ : state) {
        work = in;
        for (size_t c = 0; c < 2; ++c) {
            cState s = states[c];
            for (float& x : work[c]) {
                const float band = highCut.lowpass(s.lowpass, lowCut.highpass(s.highpass, x));
                s.accumulator += step;
                if (s.accumulator >= 1.0f) {
                    s.accumulator -= 1.0f;
                    s.index = (s.index + 1) & 31;
                    float& slot = s.ring[static_cast<size_t>(s.index)];
                    slot = fb * slot + fresh * band;
                    s.prev = s.cur;
                    s.cur = std::trunc(slot * levels + (slot < 0.0f ? -0.5f : 0.5f)) / levels;
                }
                const float held = s.prev + (s.cur - s.prev) * std::min(1.0f, s.accumulator * interp);
                s.slew += std::clamp(held - s.slew, -slewLimit, slewLimit);
                s.output = denormalGuard(s.output + (s.slew - s.output) * outCoef);
                x += mix * (s.output - x);
            }
            states[c] = s;
        }
        benchmark::DoNotOptimize(work[1][kFrames - 1]);
    }
    countSamples(state);
}
BENCHMARK(BM_PlainBitColorFilters);

void BM_StereoWidthBlock(benchmark::State& state)
{
    runBlock(state, "cStereoWidth", {{"B_Width", 0.75f}});
}
BENCHMARK(BM_StereoWidthBlock);

// L' = (M + S) L + (M - S) R, R' = (M - S) L + (M + S) R with constant gains.
void BM_PlainMatrix(benchmark::State& state)
{
    const auto in = EffectBench::noise();
    EffectBench::tStereoBatch work{};
    const float same = 1.062759f;
    const float other = -0.353133f;
    for (auto _ : state) {
        work = in;
        for (size_t i = 0; i < kFrames; ++i) {
            const float l = work[0][i];
            const float r = work[1][i];
            work[0][i] = same * l + other * r;
            work[1][i] = other * l + same * r;
        }
        benchmark::DoNotOptimize(work[1][kFrames - 1]);
    }
    countSamples(state);
}
BENCHMARK(BM_PlainMatrix);

void BM_ClickFixBlockPassThrough(benchmark::State& state)
{
    runBlock(state, "cClickFix", {});
}
BENCHMARK(BM_ClickFixBlockPassThrough);

// The batch loaded as the block rows load it, and nothing more.
void BM_MemcpyBatch(benchmark::State& state)
{
    const auto in = EffectBench::noise();
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    for (auto _ : state) {
        EffectBench::load(batch, in);
        benchmark::DoNotOptimize(batch.fChannels[1][kFrames - 1]);
    }
    countSamples(state);
}
BENCHMARK(BM_MemcpyBatch);

} // namespace

BENCHMARK_MAIN();
