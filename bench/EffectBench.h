#pragma once
// What the effect benchmarks share: a store with the two observer handles the engine gives its blocks, blocks made
// by type name on it, and a noise-like stereo batch that never falls silent.

#include "platform/audio/BlockSystem/abcFilter.h"
#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

namespace EffectBench {

constexpr int kFrames = Block::kFramesPerBatch;

inline std::array<std::array<float, kFrames>, 2> noise()
{
    std::array<std::array<float, kFrames>, 2> out{};
    uint32_t r = 12345;
    for (auto& channel : out)
        for (float& x : channel) {
            r = r * 1664525u + 1013904223u;
            x = static_cast<float>(r >> 8) / 16777216.0f - 0.5f;
        }
    return out;
}

struct cInstance
{
    Model::pStore fStore = ModelStore_createInstance(400);
    std::shared_ptr<Model::iObserverHandle> fHandle1 = fStore->createObserverHandle(nullptr, false, 400);
    std::shared_ptr<Model::iObserverHandle> fHandle2 = fStore->createObserverHandle(nullptr, false, 400);

    Block::pBlock make(const char* type, const char* arguments)
    {
        return Block::createBlockFactory()->createBlock(Block::cCreateArguments(
            "Root/B", type, fStore, fHandle1, fHandle2, "B_", arguments, false, false, nullptr, nullptr));
    }
};

// Every iteration hands the filter the same stereo batch of noise, in place.
inline void processNoise(benchmark::State& state, Block::abcFilter& filter)
{
    const auto in = noise();
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            std::memcpy(batch.fChannels[c], in[static_cast<size_t>(c)].data(), sizeof(float) * kFrames);
        batch.fGain = 1.0f;
        filter.processAudio(batch);
        benchmark::DoNotOptimize(batch.fChannels[1][kFrames - 1]);
    }
}

} // namespace EffectBench
