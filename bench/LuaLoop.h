#pragma once
// Runs a global Lua function once per benchmark iteration, so that a loop written in Lua is what is timed.

#include "platform/kits/Diluculum/LuaState.h"

#include <benchmark/benchmark.h>

namespace DravelBench {

// pushArguments pushes the function's arguments and returns how many. A Lua error ends the run with its message.
template <typename tPush>
void runLuaFunction(benchmark::State& state, lua_State* L, const char* function, tPush&& pushArguments)
{
    for (auto _ : state) {
        lua_getglobal(L, function);
        const int arguments = pushArguments();
        if (lua_pcall(L, arguments, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
    }
}

// Calls the global Lua function count times from C++, with the numbers 0 .. count - 1 as its argument; returns how
// many calls failed.
inline int callWithEachNumber(lua_State* L, const char* function, int count)
{
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        lua_getglobal(L, function);
        lua_pushnumber(L, i);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            lua_pop(L, 1);
            ++failures;
        }
    }
    return failures;
}

} // namespace DravelBench
