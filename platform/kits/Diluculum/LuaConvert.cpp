/*
 * Copies values out of a Lua stack into LuaValue trees and pushes such trees back. Reading is done
 * by toValue, which recurses through tables and throws directly. Pushing can make Lua raise an
 * error, so pushValue runs inside a protected body, notes its own failures in a cPush, and runPush
 * turns them into exceptions once the protected call has returned. Scalars can bypass that
 * protection through IsScalar and PushScalar.
 */
#include "platform/kits/Diluculum/LuaConvert.h"

#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Diluculum::Impl {

namespace {

constexpr const char* kStackOverflow = "Lua stack overflow while converting a value.";

void needStack(lua_State* L, int slots)
{
    if (!ReserveStack(L, slots))
        throw LuaError(kStackOverflow);
}

// Writer for lua_dump. An exception must not pass through Lua's own frames, so a failed append
// becomes a nonzero result, which stops the dump and reaches DumpFunction as its status.
int appendChunk(lua_State*, const void* bytes, size_t size, void* target)
{
    try {
        static_cast<std::string*>(target)->append(static_cast<const char*>(bytes), size);
        return 0;
    } catch (...) {
        return 1;
    }
}

// Index must be absolute, as the table case pushes onto the stack while still reading from it.
// openTables holds the path from the outermost table to the current one, not every table seen: a
// table reachable by two separate branches is copied twice, and only one that contains itself is
// refused.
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
        // Copies the bytes without the metatable, so pushValue gives back a userdata that has
        // none.
        return LuaValue::userData(
            std::string(static_cast<const char*>(lua_touserdata(L, index)), lua_objlen(L, index)));
    case LUA_TFUNCTION: {
        if (lua_iscfunction(L, index))
            return LuaValue(lua_tocfunction(L, index));
        // The dump holds the function's code but not the values of its upvalues.
        return LuaValue::luaFunction(DumpFunction(L, index));
    }
    case LUA_TTABLE: {
        const void* identity = lua_topointer(L, index);
        if (std::find(openTables.begin(), openTables.end(), identity) != openTables.end())
            throw LuaError("A Lua table that contains itself cannot be converted.");
        // Tested before the table is added: the 200th nested table finds 199 open and passes, the
        // 201st finds 200 and is refused.
        if (static_cast<int>(openTables.size()) >= kMaxTableDepth)
            throw LuaError("Lua tables nested more than " + std::to_string(kMaxTableDepth) +
                           " levels deep cannot be converted.");
        openTables.push_back(identity);
        needStack(L, 3);
        // If a nested conversion throws, this drops the key and value still on the stack. After a
        // full traversal lua_next has already popped the last key, so the guard is released.
        cStackRestore restore(L);
        LuaValueMap table;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            const int top = lua_gettop(L);
            LuaValue key = toValue(L, top - 1, openTables);
            // Should two keys convert to equal LuaValues, the entry met later wins.
            table.insert_or_assign(std::move(key), toValue(L, top, openTables));
            // Removes the value only; lua_next needs the key to find the next entry.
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

// The state of one PushLuaValues: it runs as a protected body, so it reports its own failures here before it
// raises, and the caller throws them.
struct cPush
{
    const LuaValue* values;
    size_t count;
    const char* tooMany;
    // Null while no failure of the pushing code itself has been noted, which tells runPush that
    // the error came from Lua.
    const char* failure = nullptr;
    // The status of a failed luaL_loadbuffer. Raising its message again with lua_error makes it a
    // runtime error, which would hide, say, LUA_ERRMEM.
    int loadStatus = 0;
};

// Stores only the pointer, so text must outlive the protected call. The value that lua_error
// raises does not matter, because runPush discards it.
[[noreturn]] void failPush(lua_State* L, cPush& push, const char* text)
{
    push.failure = text;
    lua_error(L);
    __builtin_unreachable();
}

// Leaves exactly one value on the stack, or raises. It must run in a protected body and should own
// no C++ objects, since a raised error may leave the frame without destroying them.
void pushValue(lua_State* L, const LuaValue& value, cPush& push)
{
    // Asked for at every level, because each enclosing table keeps itself, and possibly a key, on
    // the stack during the recursion.
    if (!lua_checkstack(L, 3))
        failPush(L, push, kStackOverflow);
    if (IsScalar(value)) {
        PushScalar(L, value);
        return;
    }
    switch (value.type()) {
    case LUA_TSTRING:
        lua_pushlstring(L, value.asString().data(), value.asString().size());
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
        if (const int status = luaL_loadbuffer(L, bytecode.data(), bytecode.size(), kLuaChunkName)) {
            push.loadStatus = status;
            lua_error(L);
        }
        return;
    }
    case LUA_TTABLE: {
        const LuaValueMap& table = value.asTable();
        lua_createtable(L, 0, 0);
        const int target = lua_gettop(L);
        for (const auto& [key, entry] : table) {
            // Lua would refuse these keys with an error text of its own.
            if (key.type() == LUA_TNIL || (key.type() == LUA_TNUMBER && key.asNumber() != key.asNumber()))
                failPush(L, push, "A table key that is nil or NaN cannot be pushed to Lua.");
            pushValue(L, key, push);
            pushValue(L, entry, push);
            // Pops key and entry, so the table is on top again for the next pair. An entry of nil
            // leaves its key absent.
            lua_rawset(L, target);
        }
        return;
    }
    default:
        failPush(L, push, "A LuaValue of unknown type cannot be pushed.");
    }
}

int pushValues(lua_State* L, void* context)
{
    auto& push = *static_cast<cPush*>(context);
    // The limit is checked before the cast, as a huge count could turn negative as an int.
    if (push.count > static_cast<size_t>(LUAI_MAXCSTACK) || !lua_checkstack(L, static_cast<int>(push.count)))
        failPush(L, push, push.tooMany);
    for (size_t i = 0; i < push.count; ++i)
        pushValue(L, push.values[i], push);
    return static_cast<int>(push.count);
}

struct cAssignment
{
    cPush push;
    const std::string* name;
};

int assignGlobal(lua_State* L, void* context)
{
    auto& assignment = *static_cast<cAssignment*>(context);
    lua_pushlstring(L, assignment.name->data(), assignment.name->size());
    pushValue(L, *assignment.push.values, assignment.push);
    // Assigning nil removes the global.
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

// Runs a pushing body; its own failures leave as LuaError, Lua's as the LuaError of their status.
void runPush(lua_State* L, ProtectedBody body, void* context, const cPush& push)
{
    int results = 0;
    if (const int status = RunProtected(L, body, context, results)) {
        if (push.failure) {
            // Drops the raised value so that the stack is back at its old height before the
            // exception leaves.
            lua_pop(L, 1);
            throw LuaError(push.failure);
        }
        ThrowOnLuaError(L, push.loadStatus ? push.loadStatus : status);
    }
}

} // namespace

LuaValue ToLuaValue(lua_State* L, int index)
{
    // Makes a relative index absolute: with 5 values on the stack, -1 becomes 5. Pseudo-indices,
    // from LUA_REGISTRYINDEX down, stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    std::vector<const void*> openTables;
    return toValue(L, index, openTables);
}

bool IsScalar(const LuaValue& value)
{
    const int type = value.type();
    return type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TLIGHTUSERDATA;
}

void PushScalar(lua_State* L, const LuaValue& value)
{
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
    // Reached by light userdata, provided the caller has tested the value with IsScalar.
    default:
        lua_pushlightuserdata(L, value.asLightUserData());
    }
}

void PushLuaValues(lua_State* L, const LuaValue* values, size_t count, const char* tooMany)
{
    if (count == 0)
        return;
    cPush push{values, count, tooMany};
    runPush(L, &pushValues, &push, push);
}

void SetRawGlobal(lua_State* L, const std::string& name, const LuaValue& value)
{
    cAssignment assignment{{&value, 1, kStackOverflow}, &name};
    // Passes the cPush inside the assignment, the same one assignGlobal writes to, so that runPush
    // sees the failure noted there.
    runPush(L, &assignGlobal, &assignment, assignment.push);
}

void PushLuaValue(lua_State* L, const LuaValue& value)
{
    PushLuaValues(L, &value, 1, kStackOverflow);
}

bool ToText(lua_State* L, int index, std::string& text)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        text.assign(bytes, length);
        return true;
    }
    case LUA_TNUMBER: {
        char buffer[LUAI_MAXNUMBER2STR];
        // Whole numbers come out without a fraction: 3 gives "3", not "3.0".
        std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, lua_tonumber(L, index));
        text = buffer;
        return true;
    }
    default:
        return false;
    }
}

// Expects a Lua function. lua_dump also fails for a C function, which would be reported here as
// lack of memory, so toValue sorts those out first.
std::string DumpFunction(lua_State* L, int index)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    needStack(L, 1);
    std::string bytecode;
    // lua_dump reads the function on top of the stack and leaves it there, hence the copy and the
    // pop, which comes before the status check so that both outcomes leave the stack balanced.
    lua_pushvalue(L, index);
    const int status = lua_dump(L, appendChunk, &bytecode);
    lua_pop(L, 1);
    if (status != 0)
        throw LuaMemoryError("Not enough memory to copy a Lua function.");
    return bytecode;
}

} // namespace Diluculum::Impl
