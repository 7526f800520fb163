/*
 * Turns Lua status codes into C++ exceptions and reports each LuaError to one process-wide hook
 * while it is constructed. The derived kinds build through the LuaError constructor, so the report
 * is made there, even for an error that is caught at once. ThrowOnLuaError takes the text off the
 * Lua stack first and then picks the class by status.
 */
#include "platform/kits/Diluculum/LuaError.h"

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/registered/RegisteredFactory.h"

namespace Diluculum {

namespace {

// Never destroyed: a Lua error may be raised by a thread still running at exit.
QIM::cRegisteredHook<LuaErrorLogger>& luaErrorLogger()
{
    static auto* s = new QIM::cRegisteredHook<LuaErrorLogger>;
    return *s;
}

} // namespace

LuaError::LuaError(const std::string& what) : std::runtime_error(what)
{
    luaErrorLogger().call(this->what());
}

LuaTypeError::LuaTypeError(const std::string& expectedType, const std::string& foundType)
    : LuaError("Type mismatch: '" + expectedType + "' was expected but '" + foundType + "' was found.")
{}

void setLuaErrorLogger(LuaErrorLogger logger)
{
    luaErrorLogger().set(logger);
}

namespace Impl {

void ThrowOnLuaError(lua_State* L, int status)
{
    if (status == 0)
        return;
    // Tested before the stack is touched: with an unknown status there may be no error value on
    // top to pop.
    if (status != LUA_ERRRUN && status != LUA_ERRSYNTAX && status != LUA_ERRMEM && status != LUA_ERRERR &&
        status != LUA_ERRFILE)
        throw LuaError("Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.");
    std::string message;
    if (!ToText(L, -1, message))
        message = "Sorry, there is no additional information about this error.";
    // The text is already copied into message, since Lua may collect the string once it is popped.
    lua_pop(L, 1);
    switch (status) {
    case LUA_ERRRUN:
        throw LuaRunTimeError(message);
    case LUA_ERRSYNTAX:
        throw LuaSyntaxError(message);
    case LUA_ERRMEM:
        throw LuaMemoryError(message);
    case LUA_ERRERR:
        throw LuaErrorError(message);
    default:
        throw LuaFileError(message);
    }
}

} // namespace Impl
} // namespace Diluculum
