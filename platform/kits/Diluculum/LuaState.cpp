#include "platform/kits/Diluculum/LuaState.h"

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"

namespace Diluculum {

namespace {

int openStandardLibraries(lua_State* L)
{
    luaL_openlibs(L);
    return 0;
}

void pushRawGlobal(lua_State* L, const std::string& name)
{
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, LUA_GLOBALSINDEX);
}

} // namespace

LuaState::LuaState(bool loadStdLib) : fState(luaL_newstate())
{
    if (!fState)
        throw LuaError("Error opening Lua state.");
    if (loadStdLib) {
        if (const int status = lua_cpcall(fState, openStandardLibraries, nullptr)) {
            try {
                Impl::ThrowOnLuaError(fState, status);
            } catch (...) {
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

LuaValueList LuaState::runProtected(int base, int handler, int argumentCount)
{
    if (const int status = lua_pcall(fState, argumentCount, LUA_MULTRET, handler))
        Impl::ThrowOnLuaError(fState, status);
    LuaValueList results;
    const int first = (handler != 0 ? handler : base) + 1;
    const int top = lua_gettop(fState);
    results.reserve(static_cast<size_t>(top - first + 1));
    for (int i = first; i <= top; ++i)
        results.push_back(Impl::ToLuaValue(fState, i));
    return results;
}

LuaValueList LuaState::doString(const std::string& code, const std::string& chunkName, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    int handler = 0;
    if (!errFuncName.empty()) {
        pushRawGlobal(fState, errFuncName);
        handler = lua_gettop(fState);
    }
    const std::string& name = chunkName.empty() ? code : chunkName;
    if (const int status = luaL_loadbuffer(fState, code.data(), code.size(), name.c_str()))
        Impl::ThrowOnLuaError(fState, status);
    return runProtected(restore.top(), handler, 0);
}

LuaValueList LuaState::call(const std::string& functionName, const LuaValueList& args, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    int handler = 0;
    if (!errFuncName.empty()) {
        pushRawGlobal(fState, errFuncName);
        handler = lua_gettop(fState);
    }
    if (!lua_checkstack(fState, static_cast<int>(args.size()) + 1))
        throw LuaError("Too many arguments for a Lua call.");
    pushRawGlobal(fState, functionName);
    for (const LuaValue& arg : args)
        Impl::PushLuaValue(fState, arg);
    return runProtected(restore.top(), handler, static_cast<int>(args.size()));
}

LuaValue LuaState::getGlobal(const std::string& name) const
{
    Impl::cStackRestore restore(fState);
    pushRawGlobal(fState, name);
    return Impl::ToLuaValue(fState, -1);
}

void LuaState::setGlobal(const std::string& name, const LuaValue& value)
{
    Impl::cStackRestore restore(fState);
    lua_pushlstring(fState, name.data(), name.size());
    Impl::PushLuaValue(fState, value);
    lua_rawset(fState, LUA_GLOBALSINDEX);
}

} // namespace Diluculum
