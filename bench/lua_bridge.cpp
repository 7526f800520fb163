// The Lua bridge's two call paths into Lua and out of it, each against plain Lua calls in the same state:
// sendNotifications delivering 1000 queued change hooks into luaModelChange against 1000 lua_pcall calls of that
// same empty function from C++, and a cpp: method called from a Lua loop against fastModelGet in the same loop.

#include "bench/BaseScriptGlobals.h"
#include "bench/LuaLoop.h"
#include "bench/ManualTiming.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kHooks = 1000;
constexpr int kCallsPerRun = 1000;

constexpr const char* kBaseScript = R"(
function luaModelChange(userId) end
function luaErrorFunc(message) return message end
)";

// One connection on its own store; kHooks float objects hooked by Lua on the main handle with user ids 0 to
// kHooks - 1, and a float object that the call loops read.
class cBridge
{
public:
    cBridge()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
        setDravelGlobalsFactory([globals = fGlobals] { return globals; });
        fLua = LuaWithModel_createInstance(fStore, fGlobals, nullptr, false, true);
        for (int i = 0; i < kHooks; ++i)
            fHooked.push_back(fStore->create(("hooked" + std::to_string(i)).c_str(), 0));
        fFloatId = fStore->create("bench.float", 0);
        fStore->setFloat(fFloatId, 0.5f);
        const std::string n = std::to_string(kCallsPerRun);
        run("for i = 0, " + std::to_string(kHooks - 1) + " do cpp:onChangeHook('hooked' .. i, i, false) end");
        run("function fastGetLoop(id) for i = 1, " + n + " do local v = fastModelGet(id) end end");
        run("function methodLoop(value) for i = 1, " + n + " do local v = cpp:truncToFloat(value) end end");
    }

    // One changing write of every hooked object: all kHooks hooks pending.
    void changeAll()
    {
        fValue = fValue >= 1000.0f ? 0.0f : fValue + 1.0f;
        for (const int id : fHooked)
            fStore->setFloat(id, fValue);
    }

    // Calls the global Lua function loop with one number argument.
    void runLoop(benchmark::State& state, const char* loop, double argument)
    {
        lua_State* L = luaState();
        DravelBench::runLuaFunction(state, L, loop, [&] {
            lua_pushnumber(L, argument);
            return 1;
        });
        state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    }

    lua_State* luaState() { return fLua->getLuaState().getState(); }
    void run(const std::string& code) { fLua->doString(code, "", false, ""); }

    std::shared_ptr<cBaseScriptGlobals> fGlobals = std::make_shared<cBaseScriptGlobals>(kBaseScript);
    Model::pStore fStore = ModelStore_createInstance(kHooks + 16);
    std::shared_ptr<iLuaWithModel> fLua;
    std::vector<int> fHooked;
    int fFloatId = -1;
    float fValue = 0.0f;
};

cBridge& bridge()
{
    static cBridge sBridge;
    return sBridge;
}

// ---------------------------------------------------------------------------------------------------------------
// Into Lua: the writes that queue the hooks are not timed. Items: luaModelChange calls.

void BM_SendNotificationsPendingHooks(benchmark::State& state)
{
    cBridge& b = bridge();
    int delivered = 0;
    DravelBench::timeOnlyMeasured(
        state, [&] { b.changeAll(); }, [&] { delivered = b.fLua->sendNotifications(0, 0.0f); });
    if (delivered != kHooks)
        state.SkipWithError("not every hook was delivered");
    state.SetItemsProcessed(state.iterations() * kHooks);
}
BENCHMARK(BM_SendNotificationsPendingHooks)->UseManualTime();

void BM_LuaPcallEmptyFunction(benchmark::State& state)
{
    lua_State* L = bridge().luaState();
    int failures = 0;
    DravelBench::timeOnlyMeasured(
        state, [] {}, [&] { failures += DravelBench::callWithEachNumber(L, "luaModelChange", kHooks); });
    if (failures != 0)
        state.SkipWithError("luaModelChange failed");
    state.SetItemsProcessed(state.iterations() * kHooks);
}
BENCHMARK(BM_LuaPcallEmptyFunction)->UseManualTime();

// ---------------------------------------------------------------------------------------------------------------
// Out of Lua, per call in a loop of kCallsPerRun. No method of cpp reads a model value; truncToFloat has the same
// shape as fastModelGet of a float (one number in, the same number out) and does nothing else, so the difference
// is the method path: argument and result conversion and the wrapper.

void BM_FastModelGetFloat(benchmark::State& state)
{
    bridge().runLoop(state, "fastGetLoop", bridge().fFloatId);
}
BENCHMARK(BM_FastModelGetFloat);

void BM_CppMethodTruncToFloat(benchmark::State& state)
{
    bridge().runLoop(state, "methodLoop", 0.5);
}
BENCHMARK(BM_CppMethodTruncToFloat);

} // namespace

BENCHMARK_MAIN();
