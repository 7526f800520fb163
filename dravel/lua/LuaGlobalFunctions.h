#pragma once
// The global C functions of every Lua state bound to a model store, besides its object cpp: fast model
// access by object id, toHexString and the SQL functions.

struct lua_State;

namespace Model {
class iStore;
}

namespace QIM {

// Defines fastModelGet and fastModelSet on store (which must outlive L), toHexString and the SQL globals in L.
void registerLuaGlobalFunctions(lua_State* L, Model::iStore* store);

// Bodies of fastModelGet(id) and fastModelSet(id, value), closures with the store as their light-userdata
// upvalue. They throw for a script's mistakes; registerLuaGlobalFunctions wraps them so that the exceptions
// become Lua errors. An id outside 0 to the object count minus one is such a mistake.
int fastModelGet(lua_State* L);
// Reports one result without pushing one, so the caller receives its last argument.
int fastModelSet(lua_State* L);

// Body of toHexString(n): n truncated toward zero to a signed 64-bit integer, as upper-case hexadecimal of its
// two's-complement bits. Numbers beyond that range saturate; NaN and non-numbers give "0".
int toHexString(lua_State* L);

} // namespace QIM
