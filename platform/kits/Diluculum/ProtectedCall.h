#pragma once
// Building Lua values while C++ objects are alive. Lua is built as C: a failed allocation raises a memory
// error by longjmp, which skips the destructors of every C++ frame between the allocation and the protected
// call that catches it (leaking what they own, or leaving a lock held). So code that has C++ objects alive,
// a NativeFunction body or what it calls, makes Lua allocate only inside ProtectedCall: the allocating part
// runs as a protected Lua call of its own, and its failure comes back as a LuaError thrown in the caller.
//
// What allocates: pushing strings, tables, userdata and closures, lua_tolstring on a number, setting a new
// table key, lua_checkstack beyond the stack already there. What does not: pushing nil, booleans, numbers
// and light userdata into reserved slots, reading values, lua_rawget, lua_next, lua_settop.

#include "platform/kits/Diluculum/LuaHeaders.h"

namespace Diluculum::Impl {

// The allocating part: it builds values with the raw Lua API, leaves its results on the top of its stack and
// returns their number. It runs with the debug hook off and must not run Lua code. Its frames must hold no
// object with a non-trivial destructor; it fails with lua_error.
using ProtectedBody = int (*)(lua_State* L, void* context);

// Runs body as a protected call and leaves its results on the stack, with two free slots above them (for the
// next protected call). Needs two free slots. Returns the Lua status; on failure the stack holds what it held
// before plus the error value, and results is 0.
int RunProtected(lua_State* L, ProtectedBody body, void* context, int& results) noexcept;

// RunProtected that throws the LuaError of a failure's status (the error value removed); returns the number
// of results.
int ProtectedCall(lua_State* L, ProtectedBody body, void* context);

// Makes room for slots more values, plus the two free slots the next protected call needs. False when the
// stack would grow past Lua's limit; lack of memory throws LuaMemoryError.
bool ReserveStack(lua_State* L, int slots);

// Pushes the global name, read raw (past any metatable of the global table).
void PushRawGlobal(lua_State* L, const char* name);

} // namespace Diluculum::Impl
