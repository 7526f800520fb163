// The drum sampler's slot parameters. Setting up: the parameters of 16 slots with 8 channel pairs each (159 model
// values per slot, each looked up, created, listened to, applied and given its meta object), against creating and
// listening to the same number of float values directly through the store in the same run; the ratio of the two
// rows is the figure (both include a new store). A third row adds the meta companions to the direct work, which
// leaves the slot's own share. Changing: one UpdateParam, cycling over the float parameters and
// a few values; time per iteration is time per change.

#include "bench/BenchSize.h"
#include "platform/audio/KDSampler/cAEKPSlotParams.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cMetaData.h"
#include "tests/support/sampler/KitPieceSlotDoubles.h"

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

const std::vector<std::string> kBenchPairs = {"OH", "Room", "Amb", "Far", "Mono", "Side", "Sub", "Trash"};

int benchSlotCount()
{
    return benchSize(16, 2);
}

class cBenchNullObserver : public Model::iObserver
{
public:
    void objectChanged(int, int) override {}
};

std::vector<Block::cAEKPSlot> benchSlots()
{
    std::vector<Block::cAEKPSlot> slots(static_cast<size_t>(benchSlotCount()));
    for (size_t s = 0; s < slots.size(); ++s) {
        slots[s].fName = "Slot" + std::to_string(s);
        slots[s].fStrokeTypeIds = {1, 2};
        for (int i = 0; i < Block::cAEKPSlot::kChannelCount; ++i)
            slots[s].fChannelMap[size_t(i)] = i;
    }
    return slots;
}

void BM_SlotParamsInit(benchmark::State& state)
{
    std::vector<Block::cAEKPSlot> slots = benchSlots();
    const auto globals = std::make_shared<DravelTest::cKitPieceGlobals>();
    DravelTest::cCountingSlotOwner owner;
    for (auto _ : state) {
        const Model::pStore store = ModelStore_createInstance(16384);
        const auto handle = store->createObserverHandle(nullptr, false, 20000);
        const Block::cCreateArguments arguments("Root/kd", "cKDSampler", store, nullptr, handle, "kd_", "", false,
                                                false, globals, nullptr);
        std::vector<std::unique_ptr<Block::cAEKPSlotParams>> params;
        for (Block::cAEKPSlot& slot : slots)
            params.push_back(std::make_unique<Block::cAEKPSlotParams>(slot, arguments, &owner, kBenchPairs));
        benchmark::DoNotOptimize(params.data());
    }
}

std::vector<std::string> benchNames()
{
    std::vector<std::string> names;
    for (const Block::cAEKPSlot& slot : benchSlots()) {
        for (const Block::cKDSamplerParamName& p : Block::KDSamplerParamNames)
            names.push_back("kd_" + slot.fName + "_" + p.fName);
        for (const std::string& pair : kBenchPairs)
            for (const char* suffix : Block::kKPChannelSuffixes)
                names.push_back("kd_" + slot.fName + "_" + pair + suffix);
    }
    return names;
}

// withMeta: each value also gets the meta companion the slot parameters give it, with a ready-made spec text, so
// that the row holds the store's share of the work and none of the conversions.
void benchStoreCreateAndListen(benchmark::State& state, bool withMeta)
{
    const std::vector<std::string> names = benchNames();
    const std::string spec = Model::metaSpec(0.5f, Model::Disabled, 0.0f, 1.0f, 0.5f, "%f");
    cBenchNullObserver observer;
    for (auto _ : state) {
        const Model::pStore store = ModelStore_createInstance(16384);
        const auto handle = store->createObserverHandle(nullptr, false, 20000);
        int userId = 0;
        for (const std::string& name : names) {
            int id = store->nameToId(name.c_str());
            if (id == -1) {
                id = store->create(name.c_str(), 0);
                store->setFloat(id, 0.5f);
            }
            store->addListener(handle, id, userId++ % 159, &observer, false);
            benchmark::DoNotOptimize(store->getFloat(id));
            if (withMeta)
                Model::createMetaString(store, name.c_str(), "meta", spec.c_str());
        }
    }
}

void BM_StoreCreateAndListen(benchmark::State& state)
{
    benchStoreCreateAndListen(state, false);
}

void BM_StoreCreateListenAndMeta(benchmark::State& state)
{
    benchStoreCreateAndListen(state, true);
}

void BM_SlotParamsUpdateParam(benchmark::State& state)
{
    std::vector<Block::cAEKPSlot> slots = benchSlots();
    const auto globals = std::make_shared<DravelTest::cKitPieceGlobals>();
    DravelTest::cCountingSlotOwner owner;
    const Model::pStore store = ModelStore_createInstance(16384);
    const auto handle = store->createObserverHandle(nullptr, false, 20000);
    const Block::cCreateArguments arguments("Root/kd", "cKDSampler", store, nullptr, handle, "kd_", "", false, false,
                                            globals, nullptr);
    Block::cAEKPSlotParams params(slots[0], arguments, &owner, kBenchPairs);
    const float values[] = {0.0f, 0.25f, 0.5f, 0.9f};
    int parameter = 0, value = 0;
    for (auto _ : state) {
        params.UpdateParam(48000.0f, Block::eZVKPSlotParam(parameter), values[value]);
        if (++parameter == Block::kKPSlotParamCount + 32) {
            parameter = 0;
            value = (value + 1) % 4;
        }
        // The routing text is no float value.
        if (parameter == Block::kKP_ChannelMixer)
            ++parameter;
    }
    benchmark::DoNotOptimize(params.fLevelGain);
}

} // namespace

BENCHMARK(BM_SlotParamsInit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreCreateAndListen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreCreateListenAndMeta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotParamsUpdateParam)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
