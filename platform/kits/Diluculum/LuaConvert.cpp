#include "platform/kits/Diluculum/LuaConvert.h"

#include "platform/kits/Diluculum/LuaError.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Diluculum::Impl {

namespace {

void needStack(lua_State* L, int slots)
{
    if (!lua_checkstack(L, slots))
        throw LuaError("Lua stack overflow while converting a value.");
}

int appendChunk(lua_State*, const void* bytes, size_t size, void* target)
{
    try {
        static_cast<std::string*>(target)->append(static_cast<const char*>(bytes), size);
        return 0;
    } catch (...) {
        return 1;
    }
}

LuaValue toValue(lua_State* L, int index, std::vector<const void*>& openTables)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return {};
    case LUA_TBOOLEAN:
        return LuaValue(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        return LuaValue(lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return LuaValue(std::string(text, length));
    }
    case LUA_TLIGHTUSERDATA:
        return LuaValue::lightUserData(lua_touserdata(L, index));
    case LUA_TUSERDATA:
        return LuaValue::userData(
            std::string(static_cast<const char*>(lua_touserdata(L, index)), lua_objlen(L, index)));
    case LUA_TFUNCTION: {
        if (lua_iscfunction(L, index))
            return LuaValue(lua_tocfunction(L, index));
        needStack(L, 1);
        std::string bytecode;
        lua_pushvalue(L, index);
        const int status = lua_dump(L, appendChunk, &bytecode);
        lua_pop(L, 1);
        if (status != 0)
            throw LuaMemoryError("Not enough memory to copy a Lua function.");
        return LuaValue::luaFunction(std::move(bytecode));
    }
    case LUA_TTABLE: {
        const void* identity = lua_topointer(L, index);
        if (std::find(openTables.begin(), openTables.end(), identity) != openTables.end())
            throw LuaError("A Lua table that contains itself cannot be converted.");
        if (static_cast<int>(openTables.size()) >= kMaxTableDepth)
            throw LuaError("Lua tables nested more than " + std::to_string(kMaxTableDepth) +
                           " levels deep cannot be converted.");
        openTables.push_back(identity);
        needStack(L, 3);
        cStackRestore restore(L);
        LuaValueMap table;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            const int top = lua_gettop(L);
            LuaValue key = toValue(L, top - 1, openTables);
            table.insert_or_assign(std::move(key), toValue(L, top, openTables));
            lua_pop(L, 1);
        }
        restore.release();
        openTables.pop_back();
        return LuaValue(std::move(table));
    }
    default:
        throw LuaError(std::string("A Lua ") + lua_typename(L, lua_type(L, index)) + " cannot be converted.");
    }
}

void pushValue(lua_State* L, const LuaValue& value)
{
    needStack(L, 3);
    switch (value.type()) {
    case LUA_TNIL:
        lua_pushnil(L);
        return;
    case LUA_TBOOLEAN:
        lua_pushboolean(L, value.asBoolean());
        return;
    case LUA_TNUMBER:
        lua_pushnumber(L, value.asNumber());
        return;
    case LUA_TSTRING:
        lua_pushlstring(L, value.asString().data(), value.asString().size());
        return;
    case LUA_TLIGHTUSERDATA:
        lua_pushlightuserdata(L, value.asLightUserData());
        return;
    case LUA_TUSERDATA: {
        const std::string& block = value.asUserData();
        void* target = lua_newuserdata(L, block.size());
        if (!block.empty())
            std::memcpy(target, block.data(), block.size());
        return;
    }
    case LUA_TFUNCTION: {
        if (lua_CFunction function = value.asCFunction()) {
            lua_pushcfunction(L, function);
            return;
        }
        const std::string& bytecode = value.asFunctionBytecode();
        if (const int status = luaL_loadbuffer(L, bytecode.data(), bytecode.size(), kLuaChunkName))
            ThrowOnLuaError(L, status);
        return;
    }
    case LUA_TTABLE: {
        const LuaValueMap& table = value.asTable();
        lua_createtable(L, 0, 0);
        const int target = lua_gettop(L);
        for (const auto& [key, entry] : table) {
            // Lua would refuse these keys with a raised error, which must not cross C++ frames.
            if (key.type() == LUA_TNIL || (key.type() == LUA_TNUMBER && key.asNumber() != key.asNumber()))
                throw LuaError("A table key that is nil or NaN cannot be pushed to Lua.");
            pushValue(L, key);
            pushValue(L, entry);
            lua_rawset(L, target);
        }
        return;
    }
    default:
        throw LuaError("A LuaValue of unknown type cannot be pushed.");
    }
}

} // namespace

LuaValue ToLuaValue(lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    std::vector<const void*> openTables;
    return toValue(L, index, openTables);
}

void PushLuaValue(lua_State* L, const LuaValue& value)
{
    cStackRestore restore(L);
    pushValue(L, value);
    restore.release();
}

} // namespace Diluculum::Impl
