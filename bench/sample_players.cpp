// The sample players, cost per output frame: the WAV player resampling a stereo sample at ratio 0.5 against two of
// JUCE's Lagrange interpolators called directly over the same data, and the looper against memcpy of the same
// frames, in the same run. Each iteration renders 100 batches; the players loop, so every batch plays.

#include "platform/audio/BlockSystem/BlockCreateFunctions.h"
#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "tests/support/audio/BlockDoubles.h"
#include "tests/support/audio/SampleHandOver.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace {

constexpr int kPlayerBatches = 100;
constexpr int kPlayerSampleFrames = 44100;

float playerBenchSignal(int channel, int frame)
{
    return float(0.5 * std::sin(0.031 * frame + channel) + 0.2 * std::sin(0.0071 * frame));
}

// A block with prefix "P_" playing a looping stereo sample.
struct cPlayerBenchSetup
{
    Model::pStore store = ModelStore_createInstance(4000);
    std::shared_ptr<Model::iObserverHandle> handle = store->createObserverHandle(nullptr, false, 4000);
    Block::pBlock block;
    std::shared_ptr<DravelTest::cMidiSource> midi =
        std::make_shared<DravelTest::cMidiSource>("Root/Midi", std::vector<std::vector<PlugWrap::cMidiEvent>>{});
    std::unique_ptr<DravelTest::cSampleHandOver> handOver;
    Block::cAudioBatchBuffer batch;
    int sample = 0;

    cPlayerBenchSetup(Block::pBlock (*create)(const Block::cCreateArguments&), float sampleRate)
    {
        block = create(Block::cCreateArguments("Root/Player", "cPlayer", store, handle, handle, "P_", "", false, false,
                                               nullptr, nullptr));
        block->prepare(44100.0f);
        // The looper pulls its MIDI input: a silent source.
        if (block->getPortManager()->getPortId("inMidi") != -1) {
            Block::cConnection record(midi.get(), "midiOut", block.get(), "inMidi", true);
            Block::cPortManager::managerOf(record.fTo)->connect(record);
        }
        handOver = std::make_unique<DravelTest::cSampleHandOver>(store, store->nameToId("P_SampleSourcePtr"),
                                                                 store->nameToId("P_SampleSourcePtrCount"));
        sample = handOver->makeSample(2, kPlayerSampleFrames, playerBenchSignal);
        handOver->handOver(sample);
        if (int id = store->nameToId("P_Play"); id != -1) {
            store->setFloat(store->nameToId("P_SampleRate"), sampleRate);
            store->setFloat(store->nameToId("P_Loop"), 1.0f);
            store->setFloat(id, 1.0f);
        }
        store->processNotifications(handle);
        batch.setNumChannels(2);
    }
    void run()
    {
        for (int b = 0; b < kPlayerBatches; ++b) {
            batch.fTimeStamp += 64;
            block->process(1000, batch);
            benchmark::DoNotOptimize(batch.fChannels[0][0]);
        }
    }
};

void countPlayerFrames(benchmark::State& state)
{
    state.counters["time/frame"] = benchmark::Counter(double(state.iterations()) * kPlayerBatches * 64,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WavPlayerHalfRate(benchmark::State& state)
{
    cPlayerBenchSetup setup(&Block::createWavPlayerBlock, 22050.0f);
    for (auto _ : state)
        setup.run();
    countPlayerFrames(state);
}

// A baseline over the same stereo sample: step reads 64 output frames per channel from position on and returns the
// source frames it consumed; the position wraps before the data's end.
template <typename tStep> void runDirect(benchmark::State& state, tStep step)
{
    cPlayerBenchSetup setup(&Block::createLooperBlock, 44100.0f);
    const float* in[2] = {setup.handOver->channel(setup.sample, 0), setup.handOver->channel(setup.sample, 1)};
    float out[2][64];
    int position = 0;
    for (auto _ : state) {
        for (int b = 0; b < kPlayerBatches; ++b) {
            if (position + 64 > kPlayerSampleFrames)
                position = 0;
            position += step(in, out, position);
            benchmark::DoNotOptimize(out[0][0]);
            benchmark::DoNotOptimize(out[1][0]);
        }
    }
    countPlayerFrames(state);
}

void BM_LagrangeDirect(benchmark::State& state)
{
    juce::LagrangeInterpolator left, right;
    runDirect(state, [&](const float* const* in, float(*out)[64], int position) {
        left.process(0.5, in[0] + position, out[0], 64);
        return right.process(0.5, in[1] + position, out[1], 64);
    });
}

void BM_Looper(benchmark::State& state)
{
    cPlayerBenchSetup setup(&Block::createLooperBlock, 44100.0f);
    for (auto _ : state)
        setup.run();
    countPlayerFrames(state);
}

void BM_MemcpyDirect(benchmark::State& state)
{
    runDirect(state, [](const float* const* in, float(*out)[64], int position) {
        std::memcpy(out[0], in[0] + position, sizeof out[0]);
        std::memcpy(out[1], in[1] + position, sizeof out[1]);
        return 64;
    });
}

BENCHMARK(BM_WavPlayerHalfRate);
BENCHMARK(BM_LagrangeDirect);
BENCHMARK(BM_Looper);
BENCHMARK(BM_MemcpyDirect);

} // namespace

BENCHMARK_MAIN();
