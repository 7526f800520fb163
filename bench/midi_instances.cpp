// MIDI handed to blocks and merged across instances, through the window's procs against the store and file work
// they wrap, in the same run: 1000 "sendMidiEvent" calls on a value that a consumer thread takes every 64 calls,
// against the same appends through appendData; and "mergeMidiOfAllPlugInstances" over three stores holding
// 1000-event files, against parsing, merging and saving the same texts directly. Items: events sent, merges.

#include "bench/AudioProcsBenchWindow.h"
#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "platform/PlugWrap/PlugWrapTypes.h"
#include "tests/support/instance/FakeDravelInstance.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSends = 1000;
constexpr int kTakeEvery = 64;
constexpr int kFileEvents = 1000;

using cInstancesBenchWindow = DravelBench::cAudioProcsBenchWindow<DravelTest::cFakeDravelInstance>;

// Made by main around the run, so that the window goes before the program's statics.
cInstancesBenchWindow* gInstancesBench = nullptr;

// Takes the value whenever kTakeEvery more events were sent, as a block would at its batches.
class cInjectionTaker
{
public:
    cInjectionTaker(Model::pStore store, int id) : fStore(std::move(store)), fId(id)
    {
        fThread = std::thread([this] {
            std::string taken;
            taken.reserve(kSends * sizeof(PlugWrap::cMidiEvent));
            long seen = 0;
            while (fRunning.load(std::memory_order_acquire)) {
                const long sent = fSent.load(std::memory_order_acquire);
                if (sent - seen >= kTakeEvery) {
                    fStore->takeData(fId, taken);
                    seen = sent;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    ~cInjectionTaker()
    {
        fRunning.store(false, std::memory_order_release);
        fThread.join();
    }
    void sent() { fSent.fetch_add(1, std::memory_order_release); }

private:
    Model::pStore fStore;
    int fId;
    std::atomic<bool> fRunning{true};
    std::atomic<long> fSent{0};
    std::thread fThread;
};

void BM_SendMidiEventProc(benchmark::State& state)
{
    const Model::pStore& store = gInstancesBench->fStore;
    cInjectionTaker taker(store, store->nameToId("Injected"));
    cLuaGGUIWindow& window = *gInstancesBench->fWindow;
    for (auto _ : state) {
        for (int k = 0; k < kSends; ++k) {
            Diluculum::LuaValueList results;
            window.proc("sendMidiEvent", {"sendMidiEvent", "Injected", double(k % 64), 0x90, 60.0, 100.0}, results);
            taker.sent();
        }
    }
    state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_SendMidiEventProc)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AppendDataDirect(benchmark::State& state)
{
    const Model::pStore& store = gInstancesBench->fStore;
    const int id = store->nameToId("Injected");
    cInjectionTaker taker(store, id);
    for (auto _ : state) {
        for (int k = 0; k < kSends; ++k) {
            const PlugWrap::cMidiEvent event{k % 64, 0x90, 60, 100, 0};
            store->appendData(id, &event, static_cast<int>(sizeof event));
            taker.sent();
        }
    }
    state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_AppendDataDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One track of kFileEvents note events on a channel.
std::string instancesBenchText(int channel)
{
    cMidiFile file;
    file.fDivision = 480;
    file.fTracks.resize(1);
    for (int k = 0; k < kFileEvents / 2; ++k) {
        file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(240, uint8_t(0x90 | channel), 60, 90));
        file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(120, uint8_t(0x80 | channel), 60, 0));
    }
    return MidiFileToHexText(file);
}

struct cMergeStores
{
    cMergeStores()
    {
        for (int k = 0; k < 3; ++k)
            fTexts.push_back(instancesBenchText(k));
        for (const Model::pStore& store : {gInstancesBench->fStore, fSecond, fThird}) {
            const int id = store->create("Merged", 1);
            fIds.push_back(id);
        }
        reset();
    }
    // The calling store's value receives the merge: every round starts from the same texts.
    void reset()
    {
        const Model::pStore stores[] = {gInstancesBench->fStore, fSecond, fThird};
        for (size_t k = 0; k < 3; ++k)
            stores[k]->setData(fIds[k], fTexts[k].c_str(), -1);
    }

    Model::pStore fSecond = ModelStore_createInstance(4096);
    Model::pStore fThird = ModelStore_createInstance(4096);
    std::vector<std::string> fTexts;
    std::vector<int> fIds;
};

void BM_MergeMidiOfAllPlugInstancesProc(benchmark::State& state)
{
    cMergeStores stores;
    cLuaGGUIWindow& window = *gInstancesBench->fWindow;
    for (auto _ : state) {
        Diluculum::LuaValueList results;
        window.proc("mergeMidiOfAllPlugInstances", {"mergeMidiOfAllPlugInstances", "Merged"}, results);
        state.PauseTiming();
        stores.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeMidiOfAllPlugInstancesProc)->Unit(benchmark::kMicrosecond);

void BM_MergeMidiTextsDirect(benchmark::State& state)
{
    cMergeStores stores;
    const Model::pStore& store = gInstancesBench->fStore;
    for (auto _ : state) {
        cMidiFile merged;
        for (const std::string& text : stores.fTexts) {
            cMidiFile parsed;
            cMidiParserReadTextMem in(text.c_str());
            parsed.load(&in);
            if (merged.fTracks.empty())
                merged = std::move(parsed);
            else
                merged.addTracksFrom(parsed);
        }
        merged.convertToFormat0(0xffff, true);
        store->setData(stores.fIds[0], MidiFileToHexText(merged).c_str(), -1);
        state.PauseTiming();
        stores.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeMidiTextsDirect)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    {
        cInstancesBenchWindow bench;
        bench.fStore->create("Injected", 1);
        bench.open();
        gInstancesBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gInstancesBench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
