#include "platform/kits/Diluculum/LuaState.h"

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

namespace Diluculum {

namespace {

int openStandardLibraries(lua_State* L)
{
    luaL_openlibs(L);
    return 0;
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
    return lua_gettop(L);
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

int LuaState::pushCallSetup(const std::string& handlerName)
{
    const char* name = handlerName.empty() ? nullptr : handlerName.c_str();
    Impl::ProtectedCall(fState, &pushSparesAndHandler, const_cast<char*>(name));
    return name ? lua_gettop(fState) : 0;
}

LuaValueList LuaState::runProtected(int base, int handler, int argumentCount)
{
    if (const int status = lua_pcall(fState, argumentCount, LUA_MULTRET, handler))
        Impl::ThrowOnLuaError(fState, status);
    lua_remove(fState, base + 1);
    lua_remove(fState, base + 1);
    LuaValueList results;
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
    if (const int status = luaL_loadbuffer(fState, code.data(), code.size(), name.c_str()))
        Impl::ThrowOnLuaError(fState, status);
    return runProtected(restore.top(), handler, 0);
}

LuaValueList LuaState::call(const std::string& functionName, const LuaValueList& args, const std::string& errFuncName)
{
    Impl::cStackRestore restore(fState);
    const int handler = pushCallSetup(errFuncName);
    Impl::PushRawGlobal(fState, functionName.c_str());
    Impl::PushLuaValues(fState, args.data(), args.size(), "Too many arguments for a Lua call.");
    return runProtected(restore.top(), handler, static_cast<int>(args.size()));
}

LuaValue LuaState::getGlobal(const std::string& name) const
{
    Impl::cStackRestore restore(fState);
    Impl::PushRawGlobal(fState, name.c_str());
    return Impl::ToLuaValue(fState, -1);
}

void LuaState::setGlobal(const std::string& name, const LuaValue& value)
{
    Impl::SetRawGlobal(fState, name, value);
}

} // namespace Diluculum
