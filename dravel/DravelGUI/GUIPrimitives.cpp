#include "dravel/DravelGUI/GUIPrimitives.h"

#include "dravel/DravelGUI/DrawSpec.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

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

// The four globals, read raw (no metamethod of the globals table runs), in this order; pushed in one protected
// call, so that a memory error comes back as an exception instead of reaching Lua's panic.
constexpr int kGlobalCount = 4;

int pushPrimitiveGlobals(lua_State* L, void*)
{
    for (const char* name : {"GUIPrimitivesN", "GUIPrimitives", "GUIStringPrimitivesN", "GUIStringPrimitives"}) {
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
    }
    return kGlobalCount;
}

void checkType(lua_State* L, int index, int type, const char* error)
{
    if (lua_type(L, index) != type)
        QIM_THROW(std::runtime_error(error));
}

// A count global truncated; limited like every integer of the records so that count + 20 stays an int.
int countOf(lua_State* L, int index, const char* error)
{
    checkType(L, index, LUA_TNUMBER, error);
    const double value = lua_tonumber(L, index);
    if (!(value == value))
        return 0;
    return int(std::clamp(value, -double(kIntLimit), double(kIntLimit)));
}

} // namespace

void GetGUIPrimitives(lua_State* L, int& count, std::vector<float>& floats, std::vector<std::string>& strings)
{
    cStackKeeper keeper(L);
    Diluculum::Impl::ProtectedCall(L, &pushPrimitiveGlobals, nullptr);
    const int base = lua_gettop(L) - kGlobalCount;
    count = countOf(L, base + 1, "draw() missing GUIPrimitivesN!");
    checkType(L, base + 2, LUA_TTABLE, "draw() missing GUIPrimitives!");
    floats.assign(size_t(std::max(count, 0) + kPadding), 0.0f);
    for (int k = 0; k < count; ++k) {
        lua_rawgeti(L, base + 2, k + 1);
        if (lua_type(L, -1) == LUA_TNUMBER)
            floats[size_t(k)] = float(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }

    const int n = countOf(L, base + 3, "draw() missing GUIStringPrimitivesN!");
    checkType(L, base + 4, LUA_TTABLE, "draw() missing GUIStringPrimitives!");
    strings.assign(size_t(std::max(n, 0) + kPadding), std::string());
    for (int k = 0; k < n; ++k) {
        lua_rawgeti(L, base + 4, k + 1);
        const int type = lua_type(L, -1);
        if (type == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            strings[size_t(k)].assign(text, length);
        } else if (type == LUA_TNUMBER) {
            // Written as Lua writes numbers, without making a Lua string (which could raise a memory error).
            char text[LUAI_MAXNUMBER2STR];
            lua_number2str(text, lua_tonumber(L, -1));
            strings[size_t(k)] = text;
        }
        lua_pop(L, 1);
    }
}

} // namespace DrawSpec
