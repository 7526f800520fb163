#include "dravel/DravelGUI/GUIPrimitives.h"

#include "dravel/DravelGUI/DrawSpec.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaHeaders.h"

#include <algorithm>
#include <stdexcept>

namespace DrawSpec {

namespace {

class cStackKeeper
{
public:
    explicit cStackKeeper(lua_State* L) : fL(L), fTop(lua_gettop(L)) {}
    ~cStackKeeper() { lua_settop(fL, fTop); }
    cStackKeeper(const cStackKeeper&) = delete;
    cStackKeeper& operator=(const cStackKeeper&) = delete;

private:
    lua_State* fL;
    int fTop;
};

// Pushes the global raw (no metamethod of the globals table runs) and checks its type.
void pushGlobal(lua_State* L, const char* name, int type, const char* error)
{
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_type(L, -1) != type)
        QIM_THROW(std::runtime_error(error));
}

// A count global truncated; limited like every integer of the records so that count + 20 stays an int.
int countOf(lua_State* L, const char* name, const char* error)
{
    pushGlobal(L, name, LUA_TNUMBER, error);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (!(value == value))
        return 0;
    return int(std::clamp(value, -double(kIntLimit), double(kIntLimit)));
}

} // namespace

void GetGUIPrimitives(lua_State* L, int& count, std::vector<float>& floats, std::vector<std::string>& strings)
{
    cStackKeeper keeper(L);
    count = countOf(L, "GUIPrimitivesN", "draw() missing GUIPrimitivesN!");
    pushGlobal(L, "GUIPrimitives", LUA_TTABLE, "draw() missing GUIPrimitives!");
    floats.assign(size_t(std::max(count, 0) + kPadding), 0.0f);
    for (int k = 0; k < count; ++k) {
        lua_rawgeti(L, -1, k + 1);
        if (lua_type(L, -1) == LUA_TNUMBER)
            floats[size_t(k)] = float(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    const int n = countOf(L, "GUIStringPrimitivesN", "draw() missing GUIStringPrimitivesN!");
    pushGlobal(L, "GUIStringPrimitives", LUA_TTABLE, "draw() missing GUIStringPrimitives!");
    strings.assign(size_t(std::max(n, 0) + kPadding), std::string());
    for (int k = 0; k < n; ++k) {
        lua_rawgeti(L, -1, k + 1);
        const int type = lua_type(L, -1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            // Converts the stack's copy of a number, not the table's element.
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            strings[size_t(k)].assign(text, length);
        }
        lua_pop(L, 1);
    }
}

} // namespace DrawSpec
