// The Lua MIDI processor and the MIDI recorder, per event. The Lua block passing 64 events a batch through a
// script against the bare Lua call it makes: a C loop that calls the same global process with five pushed integers
// through lua_pcall, its push being a plain C function (no proc dispatch). The MIDI recorder recording 64 events a
// batch against a plain pass-through MIDI block fed the same way. Both pairs in the same run.

#include "bench/BaseScriptGlobals.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/audio/BlockSystem/BlockCreateFunctions.h"
#include "platform/audio/BlockSystem/abcFilter.h"
#include "platform/audio/api/cCreateArguments.h"
#include "platform/audio/api/cDriveManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MidiScratchPad.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/audio/BlockDoubles.h"

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEventsPerBatch = 64;

constexpr const char* kBaseScript = R"(
function luaModelChange(userId) end
function luaErrorFunc(message) return message end
)";

constexpr const char* kPassThroughScript =
    "function process(o, s, a, b, c) cpp:proc('pushMidiEvent', o, s, a, b, c) end\n";

std::vector<PlugWrap::cMidiEvent> benchBatchEvents()
{
    std::vector<PlugWrap::cMidiEvent> events;
    for (int i = 0; i < kEventsPerBatch; ++i)
        events.push_back(
            {i, static_cast<uint8_t>(i % 2 == 0 ? 0x90 : 0x80), static_cast<uint8_t>(36 + i % 12), 100, 0});
    return events;
}

// A store, the two handles and globals holding the base script, for blocks made by their factory functions.
struct cBenchBlockHome
{
    cBenchBlockHome()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
        setDravelGlobalsFactory([globals = fGlobals] { return globals; });
        fStore->setFloat(fStore->create("HostTempo", 0), 120.0f);
    }
    Block::cCreateArguments arguments(const std::string& type, const std::string& text)
    {
        return Block::cCreateArguments("Root/" + type, type, fStore, fFirstHandle, fSecondHandle, type + "_", text,
                                       false, false, fGlobals, std::make_shared<Block::cDriveManager>());
    }

    std::shared_ptr<cBaseScriptGlobals> fGlobals = std::make_shared<cBaseScriptGlobals>(kBaseScript);
    Model::pStore fStore = ModelStore_createInstance(1000);
    std::shared_ptr<Model::iObserverHandle> fFirstHandle = fStore->createObserverHandle(nullptr, false, -1);
    std::shared_ptr<Model::iObserverHandle> fSecondHandle = fStore->createObserverHandle(nullptr, false, 20000);
};

// Pulls block's "outMidi" batch after batch, with the scripted source on its "inMidi" woken every batch.
class cBenchMidiChain
{
public:
    explicit cBenchMidiChain(Block::pBlock block)
        : fBlock(std::move(block)),
          fSource(std::make_shared<DravelTest::cMidiSource>(
              "Root/Source", std::vector<std::vector<PlugWrap::cMidiEvent>>{benchBatchEvents()}))
    {
        Block::cConnection record(fSource.get(), "midiOut", fBlock.get(), "inMidi", true);
        Block::cPortManager::managerOf(record.fTo)->connect(record);
        fBlock->prepare(48000.0f);
    }
    // One batch; returns the number of events it put out.
    int32_t batch()
    {
        Block::wakeUpConnection(fSource->fOut, fTimeStamp);
        Block::cMidiBatchBuffer out;
        out.fTimeStamp = fTimeStamp;
        fBlock->processMidi(1000, out);
        fTimeStamp = (fTimeStamp + 64) & 0xFFFFFF;
        return out.fNumEvents;
    }

    Block::pBlock fBlock;
    std::shared_ptr<DravelTest::cMidiSource> fSource;
    int32_t fTimeStamp = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// The Lua block. Items: events.

void BM_LuaMidiProcessorPassThrough(benchmark::State& state)
{
    cBenchBlockHome home;
    cBenchMidiChain chain(Block::createLuaMidiProcessorBlock(home.arguments("cLuaMidiProcessor", kPassThroughScript)));
    for (auto _ : state) {
        if (chain.batch() != kEventsPerBatch) {
            state.SkipWithError("the script did not pass every event");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}
BENCHMARK(BM_LuaMidiProcessorPassThrough);

std::vector<PlugWrap::cMidiEvent> gBenchBarePushed;

// cpp:proc reduced to the push itself: the five numbers into the list.
int benchBarePush(lua_State* L)
{
    gBenchBarePushed.push_back({static_cast<int32_t>(lua_tointeger(L, 3)), static_cast<uint8_t>(lua_tointeger(L, 4)),
                                static_cast<uint8_t>(lua_tointeger(L, 5)), static_cast<uint8_t>(lua_tointeger(L, 6)),
                                static_cast<uint8_t>(lua_tointeger(L, 7))});
    return 0;
}

void BM_BareLuaCall(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);
    lua_pushcfunction(L, &benchBarePush);
    lua_setfield(L, -2, "proc");
    lua_setglobal(L, "cpp");
    if (luaL_dostring(L, kPassThroughScript) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const std::vector<PlugWrap::cMidiEvent> events = benchBatchEvents();
    gBenchBarePushed.reserve(127);
    for (auto _ : state) {
        gBenchBarePushed.clear();
        for (const PlugWrap::cMidiEvent& e : events) {
            lua_getglobal(L, "process");
            lua_pushinteger(L, e.fTime);
            lua_pushinteger(L, e.fStatus);
            lua_pushinteger(L, e.fData1);
            lua_pushinteger(L, e.fData2);
            lua_pushinteger(L, e.fReserved);
            if (lua_pcall(L, 5, 0, 0) != 0) {
                state.SkipWithError(lua_tostring(L, -1));
                lua_close(L);
                return;
            }
        }
        benchmark::DoNotOptimize(gBenchBarePushed.data());
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
    lua_close(L);
}
BENCHMARK(BM_BareLuaCall);

// ---------------------------------------------------------------------------------------------------------------
// The recorder. Items: events. The window's share (emptying the scratch pad) is left out of both.

// Passes its input on event by event, as the simplest MIDI block does.
class cBenchPassThroughBlock : public Block::abcMidiFilter
{
public:
    using abcMidiFilter::abcMidiFilter;
    void processMidiEvents(Block::cMidiBatchBuffer& input) override
    {
        for (int32_t i = 0; i < input.fNumEvents; ++i)
            fMidiEvents.push_back(input.fEvents[i]);
    }
};

template <typename tMake> void runMidiBlock(benchmark::State& state, tMake&& make)
{
    cBenchBlockHome home;
    home.fStore->setFloat(home.fStore->create("RecordingMidi", 0), 1.0f);
    cBenchMidiChain chain(make(home));
    const std::shared_ptr<Model::iMidiScratchPad> pad = home.fStore->getMidiScratchPad();
    int batches = 0;
    for (auto _ : state) {
        if (chain.batch() != kEventsPerBatch) {
            state.SkipWithError("the block did not pass every event");
            break;
        }
        // Room for the next 500 batches.
        if (++batches == 500) {
            state.PauseTiming();
            pad->clear();
            batches = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}

void BM_MidiRecorderRecording(benchmark::State& state)
{
    runMidiBlock(state, [](cBenchBlockHome& home) {
        return Block::createMidiRecorderBlock(home.arguments("cMidiRecorder", ""));
    });
}
BENCHMARK(BM_MidiRecorderRecording);

void BM_PassThroughMidiBlock(benchmark::State& state)
{
    runMidiBlock(state, [](cBenchBlockHome& home) -> Block::pBlock {
        return std::make_shared<cBenchPassThroughBlock>(home.arguments("cBenchPassThrough", ""));
    });
}
BENCHMARK(BM_PassThroughMidiBlock);

} // namespace

BENCHMARK_MAIN();
