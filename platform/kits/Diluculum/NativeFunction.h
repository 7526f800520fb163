#pragma once
// The one way native code is called from Lua. Lua is built as C, so lua_error is a longjmp that would skip
// every C++ destructor between it and the protected call. NativeFunction runs the C++ body of a Lua C
// function inside try/catch, words a caught exception as a message kept outside the C++ scope, and raises
// the Lua error only after the body's frame (and every object in it) is gone.
//
// Declaring a native function:
//     int fooBody(lua_State* L);   // C++, may throw anything; returns the number of results it pushed
//     lua_pushcfunction(L, Diluculum::NativeFunction<&fooBody>);
// Inside a body, call only Lua API functions that raise nothing but memory errors (pushing, raw table
// access, lua_to*, lua_next, lua_checkstack); run Lua code only through protected calls (LuaState, lua_pcall).
// While the body has objects with destructors alive, make Lua allocate only through ProtectedCall.h
// (PushLuaValues, ProtectedCall, ReserveStack), so that a memory error unwinds them too.
// Report failures by throwing (LuaError or any std::exception), never with lua_error or luaL_check*.

#include "platform/kits/Diluculum/LuaHeaders.h"

#include <exception>
#include <string>

namespace Diluculum {

// Words the Lua error of a failed body. e is the caught exception, nullptr for an object not derived from
// std::exception. Runs while the body's exception is being handled; what it throws is replaced by
// "Unknown exception caught by wrapper.".
using NativeErrorText = std::string (*)(lua_State* L, const std::exception* e);

// "Error found when calling '" + the name Lua gives the running function ("?" when it has none) + "': " + text.
std::string errorFoundWhenCalling(lua_State* L, const std::string& text);
// The kit's wording: errorFoundWhenCalling with the exception's text, or with
// "Unknown exception caught by wrapper." for other thrown objects.
std::string callerErrorText(lua_State* L, const std::exception* e);
// The exception's own text, for modules that word their errors themselves.
std::string plainErrorText(lua_State* L, const std::exception* e);

namespace Impl {

// Runs body; true with its result count, or false with the error message kept for this thread.
bool RunNativeBody(lua_State* L, int (*body)(lua_State*), NativeErrorText text, int& results) noexcept;
// Pushes the kept message and raises it as a Lua error; does not return.
int RaiseKeptError(lua_State* L);

} // namespace Impl

template <int (*Body)(lua_State*), NativeErrorText Text = &callerErrorText> int NativeFunction(lua_State* L)
{
    // Only plain values live in this frame, so the longjmp of a raised error skips no destructor.
    int results = 0;
    if (Impl::RunNativeBody(L, Body, Text, results))
        return results;
    return Impl::RaiseKeptError(L);
}

} // namespace Diluculum
