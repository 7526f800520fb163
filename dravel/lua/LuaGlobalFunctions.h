#pragma once
// The global C functions of every Lua state bound to a model store, besides its object cpp: fast model
// access by object id, toHexString and the SQL functions.

struct lua_State;

namespace QIM {

// toHexString(n): n truncated toward zero to a signed 64-bit integer, as upper-case hexadecimal of its
// two's-complement bits. Numbers beyond that range saturate; NaN and non-numbers give "0".
int toHexString(lua_State* L);

} // namespace QIM
