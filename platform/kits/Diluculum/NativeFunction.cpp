#include "platform/kits/Diluculum/NativeFunction.h"

namespace Diluculum {

namespace {

constexpr const char* kUnknownException = "Unknown exception caught by wrapper.";

// The message of the error being raised on this thread: it must outlive the body's frame, and it is
// copied into Lua right before the raise. An empty text with gKeptFallback set means kUnknownException.
thread_local std::string gKeptMessage;
thread_local bool gKeptFallback = false;

void keepError(lua_State* L, NativeErrorText text, const std::exception* e) noexcept
{
    try {
        gKeptMessage = text(L, e);
        gKeptFallback = false;
    } catch (...) {
        gKeptMessage.clear();
        gKeptFallback = true;
    }
}

} // namespace

std::string errorFoundWhenCalling(lua_State* L, const std::string& text)
{
    lua_Debug ar{};
    const char* name = nullptr;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar))
        name = ar.name;
    return std::string("Error found when calling '") + (name ? name : "?") + "': " + text;
}

std::string callerErrorText(lua_State* L, const std::exception* e)
{
    return errorFoundWhenCalling(L, e ? e->what() : kUnknownException);
}

std::string plainErrorText(lua_State*, const std::exception* e)
{
    return e ? e->what() : kUnknownException;
}

namespace Impl {

bool RunNativeBody(lua_State* L, int (*body)(lua_State*), NativeErrorText text, int& results) noexcept
{
    try {
        results = body(L);
        return true;
    } catch (const std::exception& e) {
        keepError(L, text, &e);
    } catch (...) {
        keepError(L, text, nullptr);
    }
    return false;
}

int RaiseKeptError(lua_State* L)
{
    if (gKeptFallback)
        lua_pushstring(L, kUnknownException);
    else
        lua_pushlstring(L, gKeptMessage.data(), gKeptMessage.size());
    gKeptMessage.clear();
    gKeptFallback = false;
    return lua_error(L);
}

} // namespace Impl
} // namespace Diluculum
