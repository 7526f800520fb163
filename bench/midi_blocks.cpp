// The MIDI blocks of the block graph, cost per input event: each block made by the factory as scripts make it,
// pulled once per 64-frame batch with 64 events of notes, hi-hat pedal, modulation, sustain pedal and pitch bend,
// against a plain pass-through MIDI filter written here (it copies its input), in the same run. The delivery of
// queued notifications is part of every batch, as on the engine's render thread.

#include "platform/audio/BlockSystem/abcFilter.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/cPortManager.h"
#include "platform/audio/api/cDriveManager.h"
#include "platform/common/model/ModelStore.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBenchEventsPerBatch = 64;

Block::cCreateArguments midiBenchArguments(const Model::pStore& store,
                                           const std::shared_ptr<Model::iObserverHandle>& first,
                                           const std::shared_ptr<Model::iObserverHandle>& second,
                                           const std::string& type, const std::string& text)
{
    return Block::cCreateArguments("Root/" + type, type, store, first, second, type.substr(1) + "_", text, false, false,
                                   nullptr, std::make_shared<Block::cDriveManager>());
}

// The same 64 events every batch, woken every batch.
class cBenchMidiFeed : public Block::abcBlock
{
public:
    explicit cBenchMidiFeed(const Block::cCreateArguments& arguments) : abcBlock(arguments)
    {
        fPortManager->registerPort(&fOut, "midiOut", 1000, 0);
        for (int i = 0; i < kBenchEventsPerBatch; ++i) {
            const auto note = static_cast<uint8_t>(36 + (i / 2) % 16);
            const auto value = static_cast<uint8_t>((i * 7) % 128);
            switch (i % 8) {
            case 0:
            case 4:
                fEvents.push_back({i, 0x90, note, static_cast<uint8_t>(40 + i), 0});
                break;
            case 2:
            case 6:
                fEvents.push_back({i, 0x80, static_cast<uint8_t>(note - 1), 0, 0});
                break;
            case 1:
                fEvents.push_back({i, 0xB0, 4, value, 0});
                break;
            case 3:
                fEvents.push_back({i, 0xB0, 1, value, 0});
                break;
            case 5:
                fEvents.push_back({i, 0xE0, 0, value, 0});
                break;
            default:
                fEvents.push_back({i, 0xB0, 64, static_cast<uint8_t>((i / 8) % 2 == 0 ? 127 : 0), 0});
                break;
            }
        }
    }
    ~cBenchMidiFeed() override { fPortManager->detachAll(); }

    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer&) override {}
    void processMidi(int, Block::cMidiBatchBuffer& batch) override
    {
        batch.fEvents = fEvents.data();
        batch.fNumEvents = static_cast<int32_t>(fEvents.size());
    }
    void drive(int) override {}
    void wakeUp(int, int) override {}

    Block::cConnection* fOut = nullptr;
    std::vector<PlugWrap::cMidiEvent> fEvents;
};

// The baseline: a MIDI filter that hands its input on as a copy.
class cBenchPassThrough : public Block::abcMidiFilter
{
public:
    using abcMidiFilter::abcMidiFilter;
    void processMidiEvents(Block::cMidiBatchBuffer& input) override
    {
        fMidiEvents.insert(fMidiEvents.end(), input.fEvents, input.fEvents + input.fNumEvents);
    }
};

class cMidiBenchRig
{
public:
    cMidiBenchRig()
        : fStore(ModelStore_createInstance(30000)), fFirst(fStore->createObserverHandle(nullptr, false, -1)),
          fSecond(fStore->createObserverHandle(nullptr, false, 20000))
    {}

    Block::cCreateArguments arguments(const std::string& type, const std::string& text) const
    {
        return midiBenchArguments(fStore, fFirst, fSecond, type, text);
    }
    void setValue(const std::string& name, float value) { fStore->setFloat(fStore->create(name.c_str(), 0), value); }

    void wire(Block::pBlock block)
    {
        fBlock = std::move(block);
        fFeed = std::make_shared<cBenchMidiFeed>(arguments("cBenchFeed", ""));
        Block::cConnection record(fFeed.get(), "midiOut", fBlock.get(), "inMidi", true);
        Block::cPortManager::managerOf(record.fTo)->connect(record);
        fBlock->prepare(44100.0f);
        const auto manager = fBlock->getPortManager();
        for (int id : manager->getPortIds())
            manager->getProcessor(id)->prepare(44100.0f);
    }

    int batch()
    {
        fStore->processNotifications(fSecond);
        fStore->processNotifications(fFirst);
        Block::wakeUpConnection(fFeed->fOut, fTimeStamp);
        Block::cMidiBatchBuffer out;
        out.fTimeStamp = fTimeStamp;
        fBlock->processMidi(1000, out);
        fTimeStamp = (fTimeStamp + Block::kFramesPerBatch) & 0xFFFFFF;
        return out.fNumEvents;
    }

    Model::pStore fStore;
    std::shared_ptr<Model::iObserverHandle> fFirst;
    std::shared_ptr<Model::iObserverHandle> fSecond;
    std::shared_ptr<cBenchMidiFeed> fFeed;
    Block::pBlock fBlock;
    int32_t fTimeStamp = 0;
};

std::string benchMasterMap()
{
    std::string csv = "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr,InternalId\n-,-,-,-\nfirst,KPS_Kick,0,0\n";
    const char* slots[] = {"KPS_Kick", "KPS_Snare", "KPS_Hihat", "KPS_Tom1", "KPS_Cym1", "KPS_Ride1"};
    for (int i = 0; i < 16; ++i)
        csv += std::to_string(36 + i) + "," + slots[i % 6] + ",0," + std::to_string(i) + "\n";
    return csv;
}

void runMidiBench(benchmark::State& state, cMidiBenchRig& rig)
{
    for (int i = 0; i < 4; ++i)
        rig.batch();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.batch());
    state.SetItemsProcessed(state.iterations() * kBenchEventsPerBatch);
}

// A block made by the factory on rig, as scripts make it.
void runFactoryBench(benchmark::State& state, cMidiBenchRig& rig, const std::string& type, const std::string& text)
{
    rig.wire(Block::createBlockFactory()->createBlock(rig.arguments(type, text)));
    runMidiBench(state, rig);
}

void BM_PassThrough(benchmark::State& state)
{
    cMidiBenchRig rig;
    rig.wire(std::make_shared<cBenchPassThrough>(rig.arguments("cPassThrough", "")));
    runMidiBench(state, rig);
}

void BM_FilterMap(benchmark::State& state)
{
    cMidiBenchRig rig;
    for (int i = 0; i < 16; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "MidiFilterMap_MAP_KeyMap_%03d", 36 + i);
        rig.setValue(name, float(i + 1));
    }
    rig.setValue("MidiFilterMap_MAP_CCHihat_PedalControllerNumber", 4.0f);
    rig.setValue("MidiFilterMap_MAP_Global_Vel_Hi", 1.0f);
    runFactoryBench(state, rig, "cMidiFilterMap", benchMasterMap());
}

void BM_NoteFeedback(benchmark::State& state)
{
    cMidiBenchRig rig;
    runFactoryBench(state, rig, "cMidiNoteToFeedback", "");
}

void BM_NoteCount(benchmark::State& state)
{
    cMidiBenchRig rig;
    runFactoryBench(state, rig, "cMidiNoteCount", benchMasterMap());
}

void BM_ToParam(benchmark::State& state)
{
    cMidiBenchRig rig;
    std::vector<int32_t> targets;
    std::vector<int32_t> sources;
    for (int i = 0; i < 2; ++i) {
        targets.push_back(rig.fStore->create(("Target" + std::to_string(i)).c_str(), 0));
        sources.push_back(rig.fStore->create(("Source" + std::to_string(i)).c_str(), 0));
    }
    rig.fStore->setData(rig.fStore->create("Targets", 1), targets.data(), 8);
    rig.fStore->setData(rig.fStore->create("Sources", 1), sources.data(), 8);
    runFactoryBench(state, rig, "cMidiToParam",
                    "cc,1,Targets,Sources\nnote-on,36,Targets,Sources\ncc,4,Sources,Targets\n");
}

void BM_Sustain(benchmark::State& state)
{
    cMidiBenchRig rig;
    runFactoryBench(state, rig, "cMidiSustain", "");
}

// Layer mode, each note of the stream with a list of three notes.
void BM_Trig(benchmark::State& state)
{
    cMidiBenchRig rig;
    rig.wire(Block::createBlockFactory()->createBlock(rig.arguments("cMidiTrig", "")));
    for (int note = 36; note < 52; ++note) {
        const uint8_t record[21] = {static_cast<uint8_t>(note), 60, 61, 62};
        const std::string name = "MidiTrig_KeyTrigInjected" + std::to_string(note);
        rig.fStore->setData(rig.fStore->nameToId(name.c_str()), record, sizeof(record));
    }
    runMidiBench(state, rig);
}

// The expression block with every source on, the velocity-range and volume controllers enabled.
void BM_XMod(benchmark::State& state)
{
    cMidiBenchRig rig;
    rig.wire(Block::createBlockFactory()->createBlock(rig.arguments("cMidiXMod", "")));
    for (const char* name : {"XModMidiAftertouchEnable", "XModMidiCCNumberEnable", "VelocityRangeByMidiCCNumberEnable",
                             "VolumeByMidiCCNumberEnable"})
        rig.setValue(name, 1.0f);
    rig.setValue("XModMidiCCNumber", 4.0f);
    rig.setValue("GlobalVelocityResponse", 0.7f);
    runMidiBench(state, rig);
}

} // namespace

BENCHMARK(BM_PassThrough);
BENCHMARK(BM_FilterMap);
BENCHMARK(BM_NoteFeedback);
BENCHMARK(BM_NoteCount);
BENCHMARK(BM_ToParam);
BENCHMARK(BM_Sustain);
BENCHMARK(BM_Trig);
BENCHMARK(BM_XMod);

BENCHMARK_MAIN();
