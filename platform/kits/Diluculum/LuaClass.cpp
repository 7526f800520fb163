/*
 * Makes native objects usable from Lua and checks them when they come back. RegisterClass runs
 * registerClass under lua_cpcall, which builds one table for the class and stores copies of it as
 * a global and among the metatables. PushObject looks the metatable up there by class name, so a
 * class has to be registered in a state before its objects can be pushed. ToObjectBlock recognises
 * an object by the address of its ClassInfo, and PushResults hands a method's values back to Lua.
 */
#include "platform/kits/Diluculum/LuaClass.h"

#include <algorithm>
#include <new>

namespace Diluculum::Impl {

namespace {

// Bundles RegisterClass's arguments, because lua_cpcall passes on a single pointer. The pointers
// are borrowed and are read only while that call runs.
struct cRegistration
{
    const ClassInfo* info;
    const luaL_Reg* methods;
    lua_CFunction constructor;
    lua_CFunction destructor;
    const std::string* globalName;
};

void setRaw(lua_State* L, int table, const char* key, lua_CFunction function)
{
    lua_pushstring(L, key);
    lua_pushcfunction(L, function);
    lua_rawset(L, table);
}

// Pushes a shallow copy of the table at index (an absolute index).
void pushCopy(lua_State* L, int index)
{
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // The key is needed twice: lua_rawset consumes one with the value, the other stays for the
        // next lua_next. The stack goes from copy, key, value to copy, key, key, value, which puts
        // the copy at -4.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

// Runs under lua_cpcall: plain Lua API only, so a raised error unwinds no C++ frame.
int registerClass(lua_State* L)
{
    const cRegistration& r = *static_cast<const cRegistration*>(lua_touserdata(L, 1));
    lua_pushstring(L, kClassMetatablesName);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, kClassMetatablesName);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    const int metatables = lua_gettop(L);

    lua_newtable(L);
    const int table = lua_gettop(L);
    for (const luaL_Reg* m = r.methods; m->name; ++m)
        setRaw(L, table, m->name, m->func);
    lua_pushstring(L, "classname");
    lua_pushstring(L, r.info->name);
    lua_rawset(L, table);
    setRaw(L, table, "new", r.constructor);
    lua_pushcfunction(L, r.destructor);
    lua_pushstring(L, "delete");
    lua_pushvalue(L, -2);
    lua_rawset(L, table);
    lua_pushstring(L, "__gc");
    lua_insert(L, -2);
    lua_rawset(L, table);
    // The copy is made before the key is set, so it does not contain itself. The global and the
    // metatable below are separate tables that share this one __index table.
    lua_pushstring(L, "__index");
    pushCopy(L, table);
    lua_rawset(L, table);

    lua_pushlstring(L, r.globalName->data(), r.globalName->size());
    pushCopy(L, table);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushstring(L, r.info->name);
    pushCopy(L, table);
    lua_rawset(L, metatables);
    return 0;
}

} // namespace

ObjectBlock& ToObjectBlock(lua_State* L, int index, const ClassInfo& info)
{
    const int type = lua_type(L, index);
    if (type != LUA_TUSERDATA)
        throw LuaTypeError("userdata", lua_typename(L, type));
    auto* block = static_cast<ObjectBlock*>(lua_touserdata(L, index));
    // The size is compared first, because a smaller userdata would be read past its end by
    // block->info. Comparing addresses keeps two classes of equal name apart.
    if (lua_objlen(L, index) != sizeof(ObjectBlock) || block->info != &info)
        throw LuaTypeError(info.name, "userdata");
    return *block;
}

ObjectBlock& PushObject(lua_State* L, void* object, bool luaOwns, const ClassInfo& info)
{
    if (!lua_checkstack(L, 4))
        throw LuaError("Lua stack overflow while pushing an object.");
    const int top = lua_gettop(L);
    lua_pushstring(L, kClassMetatablesName);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, info.name);
        lua_rawget(L, -2);
    }
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        throw LuaError(std::string("The class ") + info.name + " is not registered in this Lua state.");
    }
    // The block is filled before the metatable is attached, so __gc cannot meet an uninitialised
    // one.
    auto* block = new (lua_newuserdata(L, sizeof(ObjectBlock))) ObjectBlock{object, luaOwns, &info};
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    // Moves the userdata into the slot of the metatables table. Popping the class's metatable then
    // leaves just the userdata above the old top.
    lua_replace(L, -3);
    lua_pop(L, 1);
    return *block;
}

void RegisterClass(lua_State* L, const ClassInfo& info, const luaL_Reg* methods, lua_CFunction constructor,
                   lua_CFunction destructor, const std::string& globalName)
{
    cRegistration registration{&info, methods, constructor, destructor, &globalName};
    if (const int status = lua_cpcall(L, registerClass, &registration))
        ThrowOnLuaError(L, status);
}

int PushResults(lua_State* L, const LuaValueList& results)
{
    // A C function owns LUA_MINSTACK slots above its arguments without growing the stack, and nil, booleans,
    // numbers and light userdata allocate nothing: the usual results need no protected push.
    if (results.size() <= LUA_MINSTACK && std::all_of(results.begin(), results.end(), IsScalar)) {
        lua_settop(L, 0);
        for (const LuaValue& value : results)
            PushScalar(L, value);
        return static_cast<int>(results.size());
    }
    // The arguments may stay below, since Lua takes the returned number of values from the top of
    // the stack.
    PushLuaValues(L, results.data(), results.size(), "Too many results to return to Lua.");
    return static_cast<int>(results.size());
}

} // namespace Diluculum::Impl
