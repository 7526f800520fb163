// The basic sampler's voice, cost per output frame: one stereo voice with its amplitude envelope, reading with
// interpolation (0.6 semitones up), against the double-precision voice model rendering the same
// frames, and against JUCE's Catmull-Rom interpolator reading the same two channels at the same rate without any
// envelope, in the same run. Each iteration renders 100 batches from a new trigger.

#include "tests/support/audio/BasicSamplerDriver.h"
#include "tests/support/dsp_ref/BasicSamplerRef.h"

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace {

constexpr int kSamplerBatches = 100;
constexpr int kSamplerFrames = kSamplerBatches * 64;

float samplerBenchSignal(int channel, int frame)
{
    return float(0.5 * std::sin(0.031 * frame + channel) + 0.2 * std::sin(0.0071 * frame));
}

// A driver whose slot plays a stereo sample with its amplitude envelope on and a pitch that asks for interpolation.
struct cSamplerBenchSetup
{
    DravelTest::cBasicSamplerDriver d;
    int sample = 0;

    cSamplerBenchSetup()
    {
        sample = d.handOver->makeSample(2, 2 * 44100, samplerBenchSignal);
        d.set("Pitch", 0.8f);
        d.set("AmpEnvAttack", 0.05f);
        d.set("AmpEnvDecay", 0.2f);
        d.set("AmpEnvDecayCurve", 0.3f);
        d.set("AmpEnvDecayLevel", 0.6f);
        d.use(sample);
        d.slot.startBatch();
        d.slot.validate(true);
    }
};

void countFrames(benchmark::State& state)
{
    state.counters["time/frame"] = benchmark::Counter(double(state.iterations()) * kSamplerFrames,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceRender(benchmark::State& state)
{
    cSamplerBenchSetup setup;
    Block::cBasicSamplerVoice voice;
    float left[64], right[64];
    for (auto _ : state) {
        voice.trigger(&setup.d.slot, 0, 0, 100, 60);
        for (int b = 0; b < kSamplerBatches; ++b) {
            std::fill(left, left + 64, 0.0f);
            std::fill(right, right + 64, 0.0f);
            setup.d.slot.startBatch();
            voice.render(left, right);
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
        }
    }
    countFrames(state);
}

void BM_VoiceModel(benchmark::State& state)
{
    cSamplerBenchSetup setup;
    DspRef::BasicSampler ref;
    for (int c = 0; c < 2; ++c)
        ref.channels.emplace_back(setup.d.handOver->channel(setup.sample, c),
                                  setup.d.handOver->channel(setup.sample, c) + setup.d.handOver->frames(setup.sample));
    ref.pitchedRate = setup.d.slot.fPitchedRate;
    ref.velocity = 100;
    ref.fadeOut = 100;
    ref.ampEnvelope = true;
    ref.amp = DravelTest::envelopeModel(setup.d.slot.fAmpEnvelope);
    std::vector<double> left, right;
    for (auto _ : state) {
        ref.render(kSamplerBatches, left, right);
        benchmark::DoNotOptimize(left.data());
    }
    countFrames(state);
}

void BM_JuceCatmullRom(benchmark::State& state)
{
    cSamplerBenchSetup setup;
    juce::CatmullRomInterpolator interpolators[2];
    std::vector<float> out(kSamplerFrames);
    const double ratio = setup.d.slot.fPitchedRate;
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            interpolators[c].reset();
            const float* in = setup.d.handOver->channel(setup.sample, c);
            for (int b = 0; b < kSamplerBatches; ++b)
                in += interpolators[c].process(ratio, in, out.data() + b * 64, 64);
            benchmark::DoNotOptimize(out.data());
        }
    }
    countFrames(state);
}

BENCHMARK(BM_VoiceRender);
BENCHMARK(BM_VoiceModel);
BENCHMARK(BM_JuceCatmullRom);

} // namespace

BENCHMARK_MAIN();
