// Decodes arbitrary bytes with marshal.decode in a fresh Lua state; a decoded value is encoded again.
// Malformed input must end as a Lua error, never as a crash, a sanitizer report or a huge allocation.

#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/marshal/Marshal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = luaL_newstate();
    if (!L)
        std::abort();
    Marshal::open(L);
    lua_getglobal(L, "marshal");
    lua_getfield(L, -1, "encode");
    lua_getfield(L, -2, "decode");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 1, 0) == 0) {
        // A value that decodes must encode again.
        if (lua_pcall(L, 1, 1, 0) != 0)
            std::abort();
    }
    lua_close(L);
    return 0;
}
