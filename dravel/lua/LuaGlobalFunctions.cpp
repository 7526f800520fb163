#include "dravel/lua/LuaGlobalFunctions.h"

#include "dravel/lua/LuaCFunctionError.h"
#include "dravel/lua/LuaCallstack.h"
#include "dravel/lua/SQLAccess.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/Diluculum/LuaValue.h"
#include "platform/kits/Diluculum/NativeFunction.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace QIM {

namespace {

constexpr char kFastModelGet[] = "fastModelGet";
constexpr char kFastModelSet[] = "fastModelSet";

Model::iStore* upvalueStore(lua_State* L)
{
    return static_cast<Model::iStore*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The first argument as an id of an existing object; the store does not check ids itself.
int objectId(lua_State* L, Model::iStore* store, const char* function)
{
    const lua_Number n = lua_tonumber(L, 1);
    const int count = store->getObjectCount();
    // Every call passes here: an id in range truncates toward zero in place. NaN and the rest take the general
    // conversion below.
    if (n > -1.0 && n < static_cast<lua_Number>(count))
        return static_cast<int>(n);
    const int64_t id = Diluculum::truncateToInteger(n);
    if (id < 0 || id >= count) {
        traceCallStack(L);
        QIM_THROW(std::runtime_error(std::string(function) + ": no model object with id " + std::to_string(id)));
    }
    return static_cast<int>(id);
}

} // namespace

int fastModelGet(lua_State* L)
{
    Model::iStore* store = upvalueStore(L);
    const int id = objectId(L, store, kFastModelGet);
    float value;
    if (store->getTypeAndFloat(id, value) != 0) {
        // Reused, so reading a text allocates only when it outgrows the longest one read so far. Not a local:
        // nothing with a destructor lives in this frame, so a memory error of the push below leaks nothing.
        thread_local std::string text;
        store->getString(id, text);
        lua_pushlstring(L, text.data(), text.size());
    } else {
        lua_pushnumber(L, value);
    }
    return 1;
}

int fastModelSet(lua_State* L)
{
    Model::iStore* store = upvalueStore(L);
    const int id = objectId(L, store, kFastModelSet);
    switch (const int type = lua_type(L, 2)) {
    case LUA_TBOOLEAN: {
        const bool on = lua_toboolean(L, 2) != 0;
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "fastModelSet(%s): %s", store->getName(id), on ? "true" : "false");
        store->setFloat(id, on ? 1.0f : 0.0f);
        break;
    }
    case LUA_TSTRING: {
        const char* text = lua_tostring(L, 2);
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "fastModelSet(%s): %s", store->getName(id), text);
        store->setData(id, text, -1);
        break;
    }
    case LUA_TNUMBER: {
        const float value = static_cast<float>(lua_tonumber(L, 2));
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "fastModelSet(%s): %f", store->getName(id), value);
        store->setFloat(id, value);
        break;
    }
    default:
        QIM::trace(QIM::ERROR, "unsupported lua type: %d", type);
        traceCallStack(L);
        QIM_THROW(std::runtime_error("fastModelSet"));
    }
    return 1;
}

int toHexString(lua_State* L)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX",
                  static_cast<unsigned long long>(Diluculum::truncateToInteger(lua_tonumber(L, 1))));
    lua_pushstring(L, text);
    return 1;
}

void registerLuaGlobalFunctions(lua_State* L, Model::iStore* store)
{
    lua_pushlightuserdata(L, store);
    lua_pushcclosure(L, luaCFunction<&fastModelGet, kFastModelGet>(), 1);
    lua_setglobal(L, kFastModelGet);
    lua_pushlightuserdata(L, store);
    lua_pushcclosure(L, luaCFunction<&fastModelSet, kFastModelSet>(), 1);
    lua_setglobal(L, kFastModelSet);
    lua_register(L, "toHexString", &Diluculum::NativeFunction<&toHexString>);
    SQL::registerSQLFunctions(L);
}

} // namespace QIM
