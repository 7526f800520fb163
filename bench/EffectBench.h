#pragma once
// What the effect blocks' benchmarks share: stereo noise of one batch, the samples-per-second counter, and a block
// made by type name on a store of its own, processed batch by batch as its input hands it over.

#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/abcFilter.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/common/model/ModelStore.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

namespace EffectBench {

constexpr int kFrames = Block::kFramesPerBatch;
using tStereoBatch = std::array<std::array<float, kFrames>, 2>;

// Noise-like stereo input in -0.5..0.5 that never falls silent.
inline tStereoBatch noise()
{
    tStereoBatch out{};
    uint32_t r = 12345;
    for (auto& channel : out)
        for (float& x : channel) {
            r = r * 1664525u + 1013904223u;
            x = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
        }
    return out;
}

inline void countSamples(benchmark::State& state, int perIteration = 2 * kFrames)
{
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * perIteration, benchmark::Counter::kIsRate);
}

struct cInstance
{
    Model::pStore fStore = ModelStore_createInstance(400);
    std::shared_ptr<Model::iObserverHandle> fHandle1 = fStore->createObserverHandle(nullptr, false, 400);
    std::shared_ptr<Model::iObserverHandle> fHandle2 = fStore->createObserverHandle(nullptr, false, 400);

    Block::pBlock make(const char* type, const char* arguments, const char* prefix = "B_")
    {
        return Block::createBlockFactory()->createBlock(
            Block::cCreateArguments(std::string("Root/") + type, type, fStore, fHandle1, fHandle2, prefix, arguments,
                                    false, false, nullptr, nullptr));
    }
    // Writes a value and delivers the notifications, so that the block reads it at its next batch.
    void set(const char* name, float value)
    {
        fStore->setFloat(fStore->create(name, 0), value);
        fStore->processNotifications(fHandle2);
        fStore->processNotifications(fHandle1);
    }
};

// Copies a stereo batch into the block's batch of gain 1.
inline void load(Block::cAudioBatchBuffer& batch, const tStereoBatch& in)
{
    for (int c = 0; c < 2; ++c)
        std::memcpy(batch.fChannels[c], in[static_cast<size_t>(c)].data(), sizeof(float) * kFrames);
    batch.fGain = 1.0f;
}

// The measured loop of a prepared block: the same stereo noise through it batch by batch.
inline void processNoise(benchmark::State& state, Block::abcFilter& filter)
{
    const tStereoBatch in = noise();
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    for (auto _ : state) {
        load(batch, in);
        filter.processAudio(batch);
        benchmark::DoNotOptimize(batch.fChannels[1][kFrames - 1]);
    }
    countSamples(state);
}

} // namespace EffectBench
