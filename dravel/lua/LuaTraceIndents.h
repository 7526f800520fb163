#pragma once
// The indentation of the Lua call trace of every bridged Lua state: one blank per open call. Each connection
// makes its state's entry empty when it is created and removes it when it is destroyed.

#include <string>

struct lua_State;

// The entry of L, made empty when missing. The lookup is safe from any thread; the text itself belongs to the
// thread that runs L's Lua, and stays valid until resetLuaTraceIndent or eraseLuaTraceIndent of L.
std::string& getLuaTraceIndent(lua_State* L);
// Sets the entry of L to the empty text, making it when missing.
void resetLuaTraceIndent(lua_State* L);
void eraseLuaTraceIndent(lua_State* L);
