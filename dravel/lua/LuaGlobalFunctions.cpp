#include "dravel/lua/LuaGlobalFunctions.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/kits/Diluculum/LuaHeaders.h"

namespace QIM {

namespace {

int64_t truncateToInt64(lua_Number n)
{
    if (std::isnan(n))
        return 0;
    if (n >= 0x1p63)
        return std::numeric_limits<int64_t>::max();
    if (n < -0x1p63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(n);
}

} // namespace

int toHexString(lua_State* L)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(truncateToInt64(lua_tonumber(L, 1))));
    lua_pushstring(L, text);
    return 1;
}

} // namespace QIM
