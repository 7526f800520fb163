// The drum mapping filter's start-up through its model binding: setParam of every index below getNumParams with a
// 72-entry master map, against writing the same values into a plain float array; and processEvent with
// articulation on a mixed stream of notes and hi-hat pedal controllers, against a plain 128-entry note table doing
// the same remap. Each pair in the same run.

#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/ModelStore.h"

#include <array>
#include <random>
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

// Note-ons of mapped kit notes and pedal movements, three notes to one controller; times rise through the block.
std::vector<PlugWrap::cMidiEvent> drumBenchStream()
{
    std::mt19937 random(98);
    std::vector<PlugWrap::cMidiEvent> events(4096);
    for (size_t i = 0; i < events.size(); ++i) {
        const bool pedal = i % 4 == 3;
        events[i] = {static_cast<int32_t>(i % 512), static_cast<uint8_t>(pedal ? 0xB0 : 0x90),
                     static_cast<uint8_t>(pedal ? 4 : 30 + random() % 40), static_cast<uint8_t>(1 + random() % 127), 0};
    }
    return events;
}

void BM_DrumFilterProcessEvent(benchmark::State& state)
{
    pZVMidiFilterEdrummingandCustomMapping filter(ModelStore_createInstance(1024), "Bench.");
    cCsvTable table;
    const std::string text = drumBenchMap();
    parseCsvTable(table, text.data(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    filter->loadMasterMap(table);
    const std::vector<float> values = drumBenchValues(filter->getNumParams());
    for (int i = 0; i < filter->getNumParams(); ++i)
        filter->setParam(i, i < 128 || i >= 246 ? values[static_cast<size_t>(i)] : 0.5f);
    filter->setParam(203, 1.0f);
    filter->setParam(204, 1.0f);
    const std::vector<PlugWrap::cMidiEvent> stream = drumBenchStream();
    size_t kept = 0;
    for (auto _ : state) {
        filter->beginBlock(512);
        for (PlugWrap::cMidiEvent event : stream) {
            bool needsNoteOff = false;
            kept += filter->processEvent(event, needsNoteOff, true) ? 1 : 0;
            benchmark::DoNotOptimize(event);
        }
        filter->endBlock();
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

// The same stream through one lookup per note: the remap a filter without curves, pedal or feedback would do.
void BM_PlainNoteTableBaseline(benchmark::State& state)
{
    std::array<uint8_t, 128> table{};
    for (int n = 0; n < 128; ++n)
        table[static_cast<size_t>(n)] = static_cast<uint8_t>(n % kDrumBenchEntries);
    const std::vector<PlugWrap::cMidiEvent> stream = drumBenchStream();
    size_t kept = 0;
    for (auto _ : state) {
        for (PlugWrap::cMidiEvent event : stream) {
            const bool note = (event.fStatus & 0xF0) == 0x90;
            event.fStatus |= 0x0F;
            if (note)
                event.fData1 = table[event.fData1 & 0x7F];
            kept += note ? 1 : 0;
            benchmark::DoNotOptimize(event);
        }
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

BENCHMARK(BM_DrumFilterSetEveryParam);
BENCHMARK(BM_PlainFloatArrayBaseline);
BENCHMARK(BM_DrumFilterProcessEvent);
BENCHMARK(BM_PlainNoteTableBaseline);

} // namespace

BENCHMARK_MAIN();
