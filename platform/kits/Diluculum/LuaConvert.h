#pragma once
// Conversion between values on a Lua stack and LuaValue. Both directions throw LuaError on failure, lack of
// memory included, and raise no Lua error, so they may run while C++ objects are alive (ProtectedCall.h).

#include "platform/kits/Diluculum/LuaValue.h"

#include <cstddef>
#include <string>

namespace Diluculum {

// The chunk name of Lua functions loaded from a LuaValue.
inline constexpr const char* kLuaChunkName = "Diluculum Lua chunk";

// Nesting limit of converted tables; it keeps a hostile table from exhausting the native stack.
inline constexpr int kMaxTableDepth = 200;

namespace Impl {

// Puts a Lua stack back to its height at construction when the scope is left, unless released.
class cStackRestore
{
public:
    explicit cStackRestore(lua_State* L) : fL(L), fTop(lua_gettop(L)) {}
    ~cStackRestore()
    {
        if (fArmed)
            lua_settop(fL, fTop);
    }
    cStackRestore(const cStackRestore&) = delete;
    cStackRestore& operator=(const cStackRestore&) = delete;
    int top() const { return fTop; }
    void release() { fArmed = false; }

private:
    lua_State* fL;
    int fTop;
    bool fArmed = true;
};

// The value at index, tables copied deeply (raw access, metatables not followed). A table that contains
// itself, nesting deeper than kMaxTableDepth, and threads cannot be converted. Needs two free stack slots.
LuaValue ToLuaValue(lua_State* L, int index);

// Pushes the values in order, or none: on failure the stack is left as it was. tooMany is the error text when
// the stack cannot hold them. Needs two free stack slots and leaves two above the values.
void PushLuaValues(lua_State* L, const LuaValue* values, size_t count, const char* tooMany);
void PushLuaValue(lua_State* L, const LuaValue& value);
// Nil, booleans, numbers and light userdata: pushing them into a free slot allocates nothing.
bool IsScalar(const LuaValue& value);
// Pushes a scalar value into a slot the caller has made sure of.
void PushScalar(lua_State* L, const LuaValue& value);
// Sets the global name to value, raw (past any metatable of the global table). Needs two free stack slots.
void SetRawGlobal(lua_State* L, const std::string& name, const LuaValue& value);

// The text of the string or number at index as Lua's tostring gives it, read without converting the value in
// place (which allocates). False for any other type.
bool ToText(lua_State* L, int index, std::string& text);

// The precompiled chunk of the Lua function at index (lua_dump).
std::string DumpFunction(lua_State* L, int index);

} // namespace Impl
} // namespace Diluculum
