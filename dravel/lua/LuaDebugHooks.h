#pragma once
// What the Lua debug hooks do with an event (recorded call stack, indented call trace, instruction-counting
// profiler), and the assertion handler that scripts can install. The profiler keeps, per state, the counters of
// every profile key ("name_line" of a called function) and two totals; the tables belong to the process and stay
// after a state's connection is gone; the hooks of a state fill its own entry on the thread that runs the state.

#include "platform/common/Alert.h"

#include <cstdint>
#include <string>

struct lua_State;
struct lua_Debug;

struct cLuaProfileEntry
{
    int32_t fInside = 0;
    int32_t fMyClocks = 0;
    int32_t fAllClocks = 0;
    int32_t fCalls = 0;
};

namespace QIM {

// The bookkeeping of the hooks for one event; ar holds what lua_getinfo "nl" gave (not needed for count).
void recordLuaCallstack(lua_State* L, const lua_Debug* ar);
void traceLuaCall(lua_State* L, const lua_Debug* ar);
void profileLua(lua_State* L, const lua_Debug* ar);

// What cpp:setAssertThrows(true) installs: throws std::runtime_error with the failed condition's text.
tAssertFunction getLuaAssertThrowsHandler();

// The report text of L's profile; removes L's profile keys and keeps its totals.
std::string buildLuaProfileReport(lua_State* L);

} // namespace QIM
