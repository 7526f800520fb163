// The drum mapping filter's start-up through its model binding: setParam of every index below getNumParams with a
// 72-entry master map, against writing the same values into a plain float array, in the same run.

#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/ModelStore.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kDrumBenchEntries = 72;

std::string drumBenchMap()
{
    const char* slots[] = {"KPS_Kick", "KPS_Snare", "KPS_Hihat", "KPS_Tom1", "KPS_Cym1", "KPS_Ride1"};
    std::string text = "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\n-,-,-\n";
    for (int i = 0; i < kDrumBenchEntries; ++i)
        text += std::to_string(i) + "," + slots[i % 6] + "," + std::to_string(i + 1) + "\n";
    return text;
}

// Values a stored state might hold: key map entries, curve points, switches, rates and modifiers.
std::vector<float> drumBenchValues(int count)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = i < 128    ? static_cast<float>(i % kDrumBenchEntries)
                                         : i == 244 ? 48000.0f
                                                    : static_cast<float>(i % 10) / 10.0f;
    return values;
}

void BM_DrumFilterSetEveryParam(benchmark::State& state)
{
    pZVMidiFilterEdrummingandCustomMapping filter(ModelStore_createInstance(1024), "Bench.");
    cCsvTable table;
    const std::string text = drumBenchMap();
    parseCsvTable(table, text.data(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    filter->loadMasterMap(table);
    const int count = filter->getNumParams();
    const std::vector<float> values = drumBenchValues(count);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            filter->setParam(i, values[static_cast<size_t>(i)]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_PlainFloatArrayBaseline(benchmark::State& state)
{
    const int count = 246 + kDrumBenchEntries;
    const std::vector<float> values = drumBenchValues(count);
    std::vector<float> params(static_cast<size_t>(count));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            params[static_cast<size_t>(i)] = values[static_cast<size_t>(i)];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_DrumFilterSetEveryParam);
BENCHMARK(BM_PlainFloatArrayBaseline);

} // namespace

BENCHMARK_MAIN();
