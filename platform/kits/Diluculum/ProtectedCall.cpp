#include "platform/kits/Diluculum/ProtectedCall.h"

#include "platform/kits/Diluculum/LuaError.h"

namespace Diluculum::Impl {

namespace {

// Its address is the registry key of the state's trampoline.
const char kTrampolineKey = 0;

// Both free slots of the caller are taken by the trampoline and its argument.
constexpr int kCallSlots = 2;

struct cBodyCall
{
    ProtectedBody body;
    void* context;
};

// The C function every protected call runs: it hands the stack, emptied of its argument, to the body, and
// leaves room above the results for the caller's next protected call.
int trampoline(lua_State* L)
{
    const cBodyCall call = *static_cast<const cBodyCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const int results = call.body(L, call.context);
    if (!lua_checkstack(L, kCallSlots + 1))
        return luaL_error(L, "Lua stack overflow");
    return results;
}

int storeTrampoline(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kTrampolineKey));
    lua_pushcfunction(L, &trampoline);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// Created once per state, in a protected call of its own.
int pushTrampoline(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kTrampolineKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_type(L, -1) == LUA_TFUNCTION)
        return 0;
    lua_pop(L, 1);
    if (const int status = lua_cpcall(L, &storeTrampoline, nullptr))
        return status;
    lua_pushlightuserdata(L, const_cast<char*>(&kTrampolineKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    return 0;
}

// The debug hook stays off during the call: the scripts' call tracing and profiling see no frame of ours.
class cHookPause
{
public:
    explicit cHookPause(lua_State* L)
        : fL(L), fHook(lua_gethook(L)), fMask(lua_gethookmask(L)), fCount(lua_gethookcount(L))
    {
        if (fHook)
            lua_sethook(L, nullptr, 0, 0);
    }
    ~cHookPause()
    {
        if (fHook)
            lua_sethook(fL, fHook, fMask, fCount);
    }
    cHookPause(const cHookPause&) = delete;
    cHookPause& operator=(const cHookPause&) = delete;

private:
    lua_State* fL;
    lua_Hook fHook;
    int fMask;
    int fCount;
};

struct cReserve
{
    int slots;
    bool overflow;
};

int reserve(lua_State* L, void* context)
{
    auto& r = *static_cast<cReserve*>(context);
    // One more than the caller needs: the caller's top is one slot below this frame's.
    r.overflow = !lua_checkstack(L, r.slots + kCallSlots + 1);
    return 0;
}

int pushRawGlobal(lua_State* L, void* name)
{
    lua_pushstring(L, static_cast<const char*>(name));
    lua_rawget(L, LUA_GLOBALSINDEX);
    return 1;
}

} // namespace

int RunProtected(lua_State* L, ProtectedBody body, void* context, int& results) noexcept
{
    results = 0;
    const int top = lua_gettop(L);
    cHookPause pause(L);
    if (const int status = pushTrampoline(L))
        return status;
    cBodyCall call{body, context};
    lua_pushlightuserdata(L, &call);
    if (const int status = lua_pcall(L, 1, LUA_MULTRET, 0))
        return status;
    results = lua_gettop(L) - top;
    // The trampoline grew the stack, so this only claims the slots for this frame.
    lua_checkstack(L, kCallSlots);
    return 0;
}

int ProtectedCall(lua_State* L, ProtectedBody body, void* context)
{
    int results = 0;
    if (const int status = RunProtected(L, body, context, results))
        ThrowOnLuaError(L, status);
    return results;
}

bool ReserveStack(lua_State* L, int slots)
{
    cReserve r{slots, false};
    ProtectedCall(L, &reserve, &r);
    return !r.overflow && lua_checkstack(L, slots + kCallSlots);
}

void PushRawGlobal(lua_State* L, const char* name)
{
    ProtectedCall(L, &pushRawGlobal, const_cast<char*>(name));
}

} // namespace Diluculum::Impl
