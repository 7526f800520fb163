#pragma once
// The recorded Lua call stack of every Lua state of the process. The debug hooks keep it while call-stack
// recording or the profiler runs; traceCallStack writes it to the log before every error that the bridge
// raises on behalf of a script, so the log shows where the script was.

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
struct cLuaProfileEntry;

struct cLuaCallstackFrame
{
    int32_t fEntryLine = 0;
    // Lua's name of the function, "(null)" when it has none.
    std::string fName;
    // Updated by line events.
    int32_t fCurrentLine = 0;
    // Set by the profiler at the call; valid only while fProfileGeneration is the generation of the state's
    // profile keys (a report removes the keys and starts a new generation).
    cLuaProfileEntry* fProfileEntry = nullptr;
    uint32_t fProfileGeneration = 0;
};

// Oldest frame first.
using tLuaCallstack = std::vector<cLuaCallstackFrame>;

// The stack of L, made empty at its first lookup and kept for the rest of the process, also after L is
// closed. The lookup is safe from any thread; the stack itself belongs to the thread that runs L's Lua.
tLuaCallstack& getLuaCallstack(lua_State* L);

// Writes "Lua Callstack" and then one line per recorded frame of L, newest first, at ERROR.
void traceCallStack(lua_State* L);
