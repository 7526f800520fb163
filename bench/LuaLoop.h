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

} // namespace DravelBench
