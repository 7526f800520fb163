#pragma once
// The scripts' side of the profiler layer (platform/common/QIMMicroprofile.h).

struct lua_State;

namespace QIMMicroprofile {

// Defines the Lua globals "microprofileEnable", "microprofileEnter" (its first argument names a scope of the
// group "lua") and "microprofileLeave" in the state, set raw (no metamethod of the globals runs); a Lua error
// (lack of memory) throws.
void registerWithLua(lua_State* L);

} // namespace QIMMicroprofile
