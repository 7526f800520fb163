// The basic sampler's voice, cost per output frame: one stereo voice with its amplitude envelope, reading with
// interpolation (0.6 semitones up), against the double-precision voice model rendering the same
// frames, and against JUCE's Catmull-Rom interpolator reading the same two channels at the same rate without any
// envelope, in the same run. Each iteration renders 100 batches from a new trigger.
// The whole block, voices x batches per CPU second at 48 kHz in 64-frame batches with 8, 32 and 128 looping voices
// sounding, against libfluidsynth rendering the same number of held notes of a SoundFont (reverb and chorus off)
// in 64-frame blocks, and against the voice model rendering as many voices, in the same run.

#include "bench/FluidSynthBaseline.h"
#include "tests/support/audio/BasicSamplerDriver.h"
#include "tests/support/audio/BasicSamplerRig.h"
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
    // The voice model on the same sample at the same rate.
    DspRef::BasicSampler model() const
    {
        DspRef::BasicSampler ref;
        for (int c = 0; c < 2; ++c)
            ref.channels.emplace_back(d.handOver->channel(sample, c),
                                      d.handOver->channel(sample, c) + d.handOver->frames(sample));
        ref.pitchedRate = d.slot.fPitchedRate;
        return ref;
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
    DspRef::BasicSampler ref = setup.model();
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

constexpr int kVoiceBatchesPerModelRun = 16;

void countVoiceBatches(benchmark::State& state, int64_t voiceBatches)
{
    state.counters["voices x batches"] = benchmark::Counter(double(voiceBatches), benchmark::Counter::kIsRate);
}

void BM_BlockVoices(benchmark::State& state)
{
    const int voices = int(state.range(0));
    DravelTest::cBasicSamplerRig rig;
    rig.set("NumVoices", float(voices));
    Block::cBasicSamplerBlock& block = rig.make("", 48000.0f);
    rig.setSlot(0, "NoteNumber", 60.0f);
    rig.setSlot(0, "SampleRate", 44100.0f);
    rig.setSlot(0, "PlayMode", 2.0f);
    rig.setSlot(0, "Pitch", 0.8f);
    // Held at the sustain level like the SoundFont's organ: with the release stage the voices fall silent after
    // some 45 s of rendering, and longer runs would measure silence.
    rig.setSlot(0, "AmpEnvReleaseEnable", 0.0f);
    rig.load(0, 2, 2 * 44100, samplerBenchSignal);
    for (int v = 0; v < voices; ++v)
        rig.note(v % 64, 60, 100);
    rig.pull();
    if (rig.sounding() != voices)
        state.SkipWithError("not every voice sounds");
    Block::cAudioBatchBuffer& batch = rig.fBatch;
    for (auto _ : state) {
        batch.fTimeStamp = rig.fTimeStamp;
        rig.fTimeStamp += 64;
        block.process(1000, batch);
        benchmark::DoNotOptimize(batch.fChannels[0]);
    }
    if (rig.sounding() != voices)
        state.SkipWithError("voices fell silent");
    countVoiceBatches(state, int64_t(state.iterations()) * voices);
}

void BM_ModelVoices(benchmark::State& state)
{
    const int voices = int(state.range(0));
    cSamplerBenchSetup setup;
    DspRef::BasicSampler ref = setup.model();
    ref.playMode = 2;
    ref.loopStart = 44100;
    ref.hostRate = 48000.0;
    std::vector<double> left, right;
    for (auto _ : state)
        for (int v = 0; v < voices; ++v) {
            ref.render(kVoiceBatchesPerModelRun, left, right);
            benchmark::DoNotOptimize(left.data());
        }
    countVoiceBatches(state, int64_t(state.iterations()) * voices * kVoiceBatchesPerModelRun);
}

void BM_FluidSynthVoices(benchmark::State& state)
{
    const int voices = int(state.range(0));
    const cBenchFluidSynth fluid;
    fluid_synth_t* synth = fluid.synth();
    if (!fluid.loaded()) {
        state.SkipWithError("no SoundFont (timgm6mb-soundfont)");
        return;
    }
    // A sustained, looping instrument (church organ), one note per voice across the channels.
    for (int ch = 0; ch < 16; ++ch)
        fluid_synth_program_change(synth, ch, 19);
    for (int v = 0; v < voices; ++v)
        fluid_synth_noteon(synth, v % 16, 36 + v / 16 * 7 + v % 16, 100);
    float left[64], right[64];
    fluid_synth_write_float(synth, 64, left, 0, 1, right, 0, 1);
    for (auto _ : state) {
        fluid_synth_write_float(synth, 64, left, 0, 1, right, 0, 1);
        benchmark::DoNotOptimize(left);
    }
    state.counters["fluid voices"] = double(fluid_synth_get_active_voice_count(synth));
    countVoiceBatches(state, int64_t(state.iterations()) * voices);
}

BENCHMARK(BM_BlockVoices)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_FluidSynthVoices)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_ModelVoices)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_VoiceRender);
BENCHMARK(BM_VoiceModel);
BENCHMARK(BM_JuceCatmullRom);

} // namespace

BENCHMARK_MAIN();
