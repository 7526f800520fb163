/*
 * Owns a Lua state and runs code in it. doString, call and callChunk share one path: pushCallSetup
 * puts two spare slots and the optional handler on the stack, the function and its arguments go
 * above them, and runProtected makes the call and turns the results into LuaValues. That order
 * matters, because runProtected finds the results by counting from the stack top the call began
 * with. Kept chunks live in the Lua registry under the integer keys that loadChunk returns.
 */
#include "platform/kits/Diluculum/LuaState.h"

#include "platform/kits/Diluculum/ChunkLoading.h"
#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

namespace Diluculum {

namespace {

int openStandardLibraries(lua_State* L)
{
    luaL_openlibs(L);
    return OpenTextOnlyLoaders(L);
}

// Two spare slots, given back when the call has returned so that its results can be converted, then the
// message handler named by context when there is one.
int pushSparesAndHandler(lua_State* L, void* handlerName)
{
    lua_pushnil(L);
    lua_pushnil(L);
    if (handlerName) {
        lua_pushstring(L, static_cast<const char*>(handlerName));
        lua_rawget(L, LUA_GLOBALSINDEX);
    }
    // The body starts on an empty stack, so the top is also the number of values returned: 2
    // without a handler, 3 with one.
    return lua_gettop(L);
}

struct cChunkLoad
{
    const std::string* code;
    const char* name;
    int status;
    int key;
};

// Compiles and keeps the chunk; a compile error is left as the result, with its status.
int loadAndKeep(lua_State* L, void* context)
{
    auto& load = *static_cast<cChunkLoad*>(context);
    load.status = LoadTextChunk(L, load.code->data(), load.code->size(), load.name);
    // The error text is the one result, left for loadChunk to pass to ThrowOnLuaError; key stays
    // LUA_NOREF.
    if (load.status != 0)
        return 1;
    load.key = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

int pushKept(lua_State* L, void* key)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, *static_cast<int*>(key));
    return 1;
}

int releaseKept(lua_State* L, void* key)
{
    // Lua may give a released key to a later luaL_ref, so the key must not be used again.
    luaL_unref(L, LUA_REGISTRYINDEX, *static_cast<int*>(key));
    return 0;
}

} // namespace

LuaState::LuaState(bool loadStdLib) : fState(luaL_newstate())
{
    if (!fState)
        throw LuaError("Error opening Lua state.");
    if (loadStdLib) {
        // Opening the libraries allocates, and a Lua error outside a protected call would end the
        // process through the panic function.
        if (const int status = lua_cpcall(fState, openStandardLibraries, nullptr)) {
            try {
                Impl::ThrowOnLuaError(fState, status);
            } catch (...) {
                // The destructor does not run when the constructor throws, so the state is closed
                // here.
                lua_close(fState);
                throw;
            }
        }
    }
}

LuaState::~LuaState()
{
    lua_close(fState);
}

int LuaState::pushCallSetup(const std::string& handlerName)
{
    const char* name = handlerName.empty() ? nullptr : handlerName.c_str();
    Impl::ProtectedCall(fState, &pushSparesAndHandler, const_cast<char*>(name));
    // The handler was pushed last, so its index is the top; 0 tells lua_pcall that there is none.
    return name ? lua_gettop(fState) : 0;
}

LuaValueList LuaState::runProtected(int base, int handler, int argumentCount)
{
    if (const int status = lua_pcall(fState, argumentCount, LUA_MULTRET, handler))
        Impl::ThrowOnLuaError(fState, status);
    lua_remove(fState, base + 1);
    lua_remove(fState, base + 1);
    LuaValueList results;
    // The removals shift everything above them down by two. With base 0 and handler 3, results at
    // 4 and 5 move to 2 and 3, and first is 3 - 2 + 1 = 2. Without a handler, a result at 3 moves
    // to 1, and first is 0 + 1 = 1.
    const int first = (handler != 0 ? handler - 2 : base) + 1;
    const int top = lua_gettop(fState);
    results.reserve(static_cast<size_t>(top - first + 1));
    for (int i = first; i <= top; ++i)
        results.push_back(Impl::ToLuaValue(fState, i));
    return results;
}

LuaValueList LuaState::doString(const std::string& code, const std::string& chunkName, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    const int handler = pushCallSetup(errFuncName);
    const std::string& name = chunkName.empty() ? code : chunkName;
    // Refused here, before Lua would allocate the message outside a protected call.
    if (IsPrecompiledChunk(code.data(), code.size()))
        throw LuaSyntaxError(kPrecompiledChunkRefused);
    if (const int status = luaL_loadbuffer(fState, code.data(), code.size(), name.c_str()))
        Impl::ThrowOnLuaError(fState, status);
    return runProtected(restore.top(), handler, 0);
}

LuaValueList LuaState::call(const std::string& functionName, const LuaValueList& args, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    const int handler = pushCallSetup(errFuncName);
    // A missing global arrives as nil, and it is the call in runProtected that then fails.
    Impl::PushRawGlobal(fState, functionName.c_str());
    Impl::PushLuaValues(fState, args.data(), args.size(), "Too many arguments for a Lua call.");
    return runProtected(restore.top(), handler, static_cast<int>(args.size()));
}

int LuaState::loadChunk(const std::string& code, const std::string& chunkName)
{
    Impl::cStackRestore restore(fState);
    cChunkLoad load{&code, (chunkName.empty() ? code : chunkName).c_str(), 0, LUA_NOREF};
    Impl::ProtectedCall(fState, &loadAndKeep, &load);
    // ProtectedCall succeeds even when the chunk does not compile, so the compile status is
    // checked on its own.
    Impl::ThrowOnLuaError(fState, load.status);
    return load.key;
}

LuaValueList LuaState::callChunk(int chunk, const LuaValueList& args, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    const int handler = pushCallSetup(errFuncName);
    Impl::ProtectedCall(fState, &pushKept, &chunk);
    Impl::PushLuaValues(fState, args.data(), args.size(), "Too many arguments for a Lua call.");
    return runProtected(restore.top(), handler, static_cast<int>(args.size()));
}

void LuaState::releaseChunk(int chunk) noexcept
{
    Impl::cStackRestore restore(fState);
    int results = 0;
    // Giving a key back stores into slots the registry has already; a failure would only keep the chunk.
    Impl::RunProtected(fState, &releaseKept, &chunk, results);
}

LuaValue LuaState::getGlobal(const std::string& name) const
{
    Impl::cStackRestore restore(fState);
    // The name is passed as a C string, so it ends at its first zero byte.
    Impl::PushRawGlobal(fState, name.c_str());
    return Impl::ToLuaValue(fState, -1);
}

void LuaState::setGlobal(const std::string& name, const LuaValue& value)
{
    Impl::SetRawGlobal(fState, name, value);
}

} // namespace Diluculum
