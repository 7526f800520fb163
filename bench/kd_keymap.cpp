// Loading a drum sampler keymap (16 slots, 128 notes of 4 keys each, with group, gain and controller cells) against
// the table parsing of the same text alone, which the load starts with: what the keymap's own work costs on top.

#include "bench/BenchSize.h"
#include "platform/audio/KDSampler/scAEGlobals.h"
#include "platform/audio/KDShared/cZVTable.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/KeymapBuilder.h"

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

const std::string& keymapBenchText()
{
    static const std::string text = [] {
        DravelTest::cKeymapBuilder builder;
        std::vector<std::string> multi;
        for (int s = 0; s < 16; ++s)
            multi.push_back("K" + std::to_string(s));
        builder.port("Main", {"L", "R"}).port("Multi", multi).pair("OH").pair("Room").pair("Amb");
        for (int s = 0; s < 16; ++s)
            builder.slot("Slot" + std::to_string(s), "Group" + std::to_string(s % 5),
                         {multi[static_cast<size_t>(s)], "L", "R", "L", "R", "L", "R"});
        const char* const strokes[] = {"H", "F", "R", "036"};
        const int notes = benchSize(128, 8);
        for (int note = 0; note < notes; ++note)
            for (int k = 0; k < 4; ++k) {
                const std::string slot = "Slot" + std::to_string((note * 4 + k) % 16);
                builder.key({std::to_string(note), slot, strokes[k], k == 1 ? "A" : "", k == 1 ? "<B" : "",
                             slot + "_Gain", k == 0 ? "CC7 INV GAMMA 2" : ""});
            }
        return builder.text();
    }();
    return text;
}

void BM_LoadKeymap(benchmark::State& state)
{
    const std::string& text = keymapBenchText();
    const Model::pStore store = ModelStore_createInstance(1024);
    const auto globals =
        std::make_shared<DravelTest::cStrokeTypeGlobals>(std::map<std::string, int>{{"H", 1}, {"F", 2}, {"036", 3}});
    const Block::cCreateArguments arguments = DravelTest::keymapArguments(store, globals, text);
    for (auto _ : state) {
        // The empty keymap (its note table alone is some 150 KB) is the block's to make, not the load's.
        state.PauseTiming();
        auto keymap = std::make_shared<Block::scAEGlobals>();
        std::vector<std::string> pairNames;
        state.ResumeTiming();
        keymap->LoadKeymap(arguments, pairNames);
        benchmark::DoNotOptimize(keymap->fNoteTable[36][0].fStrokeIndex);
        state.PauseTiming();
        keymap.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LoadKeymap)->Unit(benchmark::kMicrosecond);

// The baseline: the tab-separated table of the same text, without the keymap's reading of it.
void BM_ParseTableBaseline(benchmark::State& state)
{
    const std::string& text = keymapBenchText();
    for (auto _ : state) {
        cZVTable table(0, 0);
        cZVTable::ParseTabSeparatedString(text, table);
        benchmark::DoNotOptimize(table.GetRowCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseTableBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
