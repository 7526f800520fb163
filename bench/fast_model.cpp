// fastModelGet and fastModelSet called from a Lua loop, per call, against the same loop calling a bare C
// function that returns a constant: what the closures cost beyond the Lua call itself. A bare closure that only
// reads what fastModelSet reads shows the share of the Lua API calls. The counter "allocations"
// is per loop of 1000 calls; reading a text into the reused buffer allocates nothing.

#include "bench/AllocationCounter.h"
#include "bench/LuaLoop.h"
#include "dravel/lua/LuaGlobalFunctions.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kCallsPerRun = 1000;

int bareConstant(lua_State* L)
{
    lua_pushnumber(L, 1.0);
    return 1;
}

// The Lua side of a fastModelSet alone: its upvalue and arguments read, no store, no error frame.
int bareArgumentReads(lua_State* L)
{
    benchmark::DoNotOptimize(lua_touserdata(L, lua_upvalueindex(1)));
    benchmark::DoNotOptimize(lua_tonumber(L, 1));
    if (lua_type(L, 2) == LUA_TNUMBER)
        benchmark::DoNotOptimize(lua_tonumber(L, 2));
    return 1;
}

// One Lua state with the functions registered and a loop that calls f(id, value) kCallsPerRun times.
class cFixture
{
public:
    cFixture() : fStore(ModelStore_createInstance(16))
    {
        fFloatId = fStore->create("bench.float", 0);
        fStore->setFloat(fFloatId, 0.5f);
        fTextId = fStore->create("bench.text", 1);
        fStore->setData(fTextId, "a short text value", -1);
        lua_State* L = fLua.getState();
        QIM::registerLuaGlobalFunctions(L, fStore.get());
        lua_register(L, "bareConstant", &bareConstant);
        lua_pushlightuserdata(L, fStore.get());
        lua_pushcclosure(L, &bareArgumentReads, 1);
        lua_setglobal(L, "bareArgumentReads");
        const std::string n = std::to_string(kCallsPerRun);
        fLua.doString("function loop(f, id, value) for i = 1, " + n + " do f(id, value) end end");
        fLua.doString("function loopChanging(f, id) for i = 1, " + n + " do f(id, i) end end");
    }

    void run(benchmark::State& state, const char* loop, const char* function, int id, double value = 0)
    {
        lua_State* L = fLua.getState();
        const long before = DravelBench::gAllocations.load();
        DravelBench::runLuaFunction(state, L, loop, [&] {
            lua_getglobal(L, function);
            lua_pushinteger(L, id);
            lua_pushnumber(L, value);
            return 3;
        });
        DravelBench::reportAllocations(state, before, false);
        state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    }

    Model::pStore fStore;
    Diluculum::LuaState fLua;
    int fFloatId = -1;
    int fTextId = -1;
};

cFixture& fixture()
{
    static cFixture sFixture;
    return sFixture;
}

void BM_BareCFunction(benchmark::State& state)
{
    fixture().run(state, "loop", "bareConstant", fixture().fFloatId, 0.5);
}
BENCHMARK(BM_BareCFunction);

void BM_BareArgumentReads(benchmark::State& state)
{
    fixture().run(state, "loop", "bareArgumentReads", fixture().fFloatId, 0.5);
}
BENCHMARK(BM_BareArgumentReads);

void BM_FastModelGetFloat(benchmark::State& state)
{
    fixture().run(state, "loop", "fastModelGet", fixture().fFloatId);
}
BENCHMARK(BM_FastModelGetFloat);

void BM_FastModelGetText(benchmark::State& state)
{
    fixture().run(state, "loop", "fastModelGet", fixture().fTextId);
}
BENCHMARK(BM_FastModelGetText);

void BM_FastModelSetUnchanged(benchmark::State& state)
{
    fixture().run(state, "loop", "fastModelSet", fixture().fFloatId, 0.5);
}
BENCHMARK(BM_FastModelSetUnchanged);

// Writes the loop counter: every call changes the value.
void BM_FastModelSetChanged(benchmark::State& state)
{
    fixture().run(state, "loopChanging", "fastModelSet", fixture().fFloatId);
}
BENCHMARK(BM_FastModelSetChanged);

// The store's own share of the calls above: the reads and the unchanged write they make, from C++.
void BM_StoreReadsOfAGet(benchmark::State& state)
{
    Model::iStore& store = *fixture().fStore;
    const int id = fixture().fFloatId;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.getObjectCount());
        benchmark::DoNotOptimize(store.getType(id));
        benchmark::DoNotOptimize(store.getFloat(id));
    }
}
BENCHMARK(BM_StoreReadsOfAGet);

void BM_StoreUnchangedWrite(benchmark::State& state)
{
    Model::iStore& store = *fixture().fStore;
    const int id = fixture().fFloatId;
    store.setFloat(id, 0.5f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.getObjectCount());
        store.setFloat(id, 0.5f);
    }
}
BENCHMARK(BM_StoreUnchangedWrite);

} // namespace

BENCHMARK_MAIN();
