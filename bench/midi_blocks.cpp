// The MIDI blocks, cost per batch of 32 events (note-ons and note-offs over all 16 channels, a few controllers) in
// the same feed-block-probe graph, against a plain pass-through MIDI filter written for this benchmark, which copies
// its input, in the same run. Reported per event.

#include "platform/audio/BlockSystem/abcFilter.h"
#include "tests/support/audio/BlockRunner.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr float kMidiBenchRate = 48000.0f;

// The baseline: what any MIDI filter costs in the graph, its input copied to its output.
class cBenchMidiPassThrough : public Block::abcMidiFilter
{
public:
    using abcMidiFilter::abcMidiFilter;
    void processMidiEvents(Block::cMidiBatchBuffer& input) override
    {
        fMidiEvents.insert(fMidiEvents.end(), input.fEvents, input.fEvents + input.fNumEvents);
    }
};

Block::pBlock createBenchMidiPassThrough(const Block::cCreateArguments& arguments)
{
    return std::make_shared<cBenchMidiPassThrough>(arguments);
}

// 16 note-on/note-off pairs, one per channel, so that tracked notes end in the batch they begin.
std::vector<PlugWrap::cMidiEvent> benchMidiBatch()
{
    std::vector<PlugWrap::cMidiEvent> events;
    for (int i = 0; i < 16; ++i) {
        const auto channel = static_cast<uint8_t>(i);
        const auto note = static_cast<uint8_t>(36 + 3 * i);
        events.push_back({2 * i, static_cast<uint8_t>(0x90 | channel), note, 100, 0});
        if (i % 4 == 3)
            events.push_back({2 * i, static_cast<uint8_t>(0xB0 | channel), 1, static_cast<uint8_t>(8 * i), 0});
        else
            events.push_back({2 * i + 1, static_cast<uint8_t>(0x80 | channel), note, 0, 0});
    }
    return events;
}

// type with its argument string, its parameters written before it is made; chordKeys are held on the block's
// "inMidiChord" and recognised before the measurement.
void runMidiBlock(benchmark::State& state, const char* type, const char* arguments,
                  const std::vector<std::pair<std::string, float>>& values, const std::vector<int>& chordKeys = {})
{
    Model::pStore store = ModelStore_createInstance(6000);
    auto first = store->createObserverHandle(nullptr, false, -1);
    auto second = store->createObserverHandle(nullptr, false, 400);
    DravelTest::cBlockRunner runner(store, first, second, std::make_shared<Block::cDriveManager>());
    auto factory = Block::createBlockFactory();
    factory->addType("cBenchMidiPassThrough", &createBenchMidiPassThrough);
    for (const auto& [name, value] : values)
        runner.setValue("Mb_" + name, value);
    runner.makeMidi(*factory, type, "Mb_", arguments);
    runner.prepare(kMidiBenchRate);
    if (!chordKeys.empty()) {
        DravelTest::cMidiSource& chord = runner.addMidiFeed("inMidiChord");
        chord.fEvents.assign(1, {});
        for (const int key : chordKeys)
            chord.fEvents[0].push_back({0, 0x90, static_cast<uint8_t>(key), 100, 0});
        runner.run();
        chord.fEvents.clear();
        runner.setValue("GlobalTime", 1.0f);
        runner.run();
    }
    const std::vector<PlugWrap::cMidiEvent> batch = benchMidiBatch();
    runner.fMidiFeed->fEvents.assign(1, batch);
    for (auto _ : state) {
        runner.deliver();
        runner.driveAll();
        runner.pull();
        benchmark::DoNotOptimize(runner.fProbe.get());
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * double(batch.size()), benchmark::Counter::kIsRate);
}

void BM_MidiPassThrough(benchmark::State& state)
{
    runMidiBlock(state, "cBenchMidiPassThrough", "", {});
}
BENCHMARK(BM_MidiPassThrough);

// Tracking (on by default) with a transposition, and every channel routed elsewhere.
std::vector<std::pair<std::string, float>> midiToolBenchValues()
{
    std::vector<std::pair<std::string, float>> values;
    for (int n = 1; n <= 16; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "ChannelMatrix%02d", n);
        values.emplace_back(name, float(17 - n));
    }
    values.emplace_back("Transpose", 5.0f);
    return values;
}

// With key feedback: one model write per note event.
void BM_MidiTool(benchmark::State& state)
{
    runMidiBlock(state, "cMidiTool", "hasKeyFeedback", midiToolBenchValues());
}
BENCHMARK(BM_MidiTool);

// The same without key feedback, which shows what the model writes cost.
void BM_MidiToolWithoutKeyFeedback(benchmark::State& state)
{
    runMidiBlock(state, "cMidiTool", "", midiToolBenchValues());
}
BENCHMARK(BM_MidiToolWithoutKeyFeedback);

// Every channel in one mode, over a held C major chord.
void runChordTransform(benchmark::State& state, float mode)
{
    std::vector<std::pair<std::string, float>> values;
    for (int n = 1; n <= 16; ++n)
        values.emplace_back("Mode_" + std::to_string(n), mode);
    runMidiBlock(state, "cMidiChordTransform", "", values, {48, 52, 55, 60});
}

// Chord mapping: every note-on searches the nearest free chord key.
void BM_MidiChordTransformMapping(benchmark::State& state)
{
    runChordTransform(state, 6.0f);
}
BENCHMARK(BM_MidiChordTransformMapping);

// Stepping up through the held keys.
void BM_MidiChordTransformUp(benchmark::State& state)
{
    runChordTransform(state, 0.0f);
}
BENCHMARK(BM_MidiChordTransformUp);

} // namespace

BENCHMARK_MAIN();
