#pragma once
// The "marshal" Lua module: marshal.encode(v) -> string, marshal.decode(s) -> v, marshal.clone(v) -> deep copy.
// Tables shared between places, and tables that contain themselves, stay shared after decode and clone;
// metatables are not kept. Functions, userdata and threads cannot be encoded ("marshal: cannot encode
// <type>"). Every failure, malformed input included, is a Lua error whose text begins with "marshal: ".
//
// Encoding: one value, as a tag byte and its payload; every integer is unsigned 32-bit little-endian.
//   0x00 nil, 0x01 false, 0x02 true
//   0x03 number: the 8 bytes of the IEEE-754 double, little-endian (NaN, infinities and -0.0 kept exactly)
//   0x04 string: length, then the bytes (zero bytes allowed)
//   0x05 table: pair count, then that many key/value pairs, each key and value an encoded value. Tables are
//        numbered 1, 2, 3 ... in the order their tags appear, when the tag appears (before their pairs).
//   0x06 reference: the number of a table whose tag appeared earlier (a shared table, or a cycle)
// Nothing may follow the value. Decoding checks every length and count against the bytes left, refuses
// nil and NaN keys, and, like encoding, refuses tables nested more than kMaxDepth deep.

struct lua_State;

namespace Marshal {

inline constexpr int kMaxDepth = 200;

// Opens the module in L as the global table marshal and as package.loaded.marshal (the registry's _LOADED).
// Raises no Lua error: a failure throws Diluculum::LuaError.
void open(lua_State* L);

// The module's loader, a Lua C function (for package.preload or lua_cpcall).
int luaopen_marshal(lua_State* L);

} // namespace Marshal
