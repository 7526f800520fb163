// Conversion between values on a Lua stack and LuaValue. Both directions throw LuaError on failure and
// raise no Lua error other than for lack of memory, so they may run inside a NativeFunction body.
#pragma once

#include "platform/kits/Diluculum/LuaValue.h"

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
// itself, nesting deeper than kMaxTableDepth, and threads cannot be converted.
LuaValue ToLuaValue(lua_State* L, int index);

// Pushes one value; on failure the stack is left as it was.
void PushLuaValue(lua_State* L, const LuaValue& value);

} // namespace Impl
} // namespace Diluculum
