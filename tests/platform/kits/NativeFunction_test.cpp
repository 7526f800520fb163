/*
 * Checks the NativeFunction wrapper, which turns C++ exceptions leaving a native body into Lua
 * errors. failingBody throws whatever its first argument asks for while counted objects are alive;
 * the tests then compare the Lua error text and the counters. This matters because a Lua error may
 * leave a C function by a jump that runs no destructors, so the C++ frames have to be unwound
 * first. An optional second template argument chooses how the text is worded.
 */
#include "platform/kits/Diluculum/NativeFunction.h"

#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Diluculum::LuaState;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

// gAliveCounted is the balance of constructions and destructions, while gDestroyed counts
// destructions and is reset for each case.
int gAliveCounted = 0;
int gDestroyed = 0;

struct cCountedNative
{
    cCountedNative() { ++gAliveCounted; }
    ~cCountedNative()
    {
        --gAliveCounted;
        ++gDestroyed;
    }
    // Heap memory that the leak check would report if the destructor were skipped.
    std::vector<std::string> fPayload{std::string(1000, 'x')};
};

// Fails after building C++ objects, with what the first argument asks for.
int failingBody(lua_State* L)
{
    // One object lives on the stack and one on the heap behind a unique_ptr, so each call has two
    // destructors to run.
    cCountedNative counted;
    auto owned = std::make_unique<cCountedNative>();
    const std::string kind = lua_tostring(L, 1);
    if (kind == "runtime")
        throw std::runtime_error("bad " + std::string(1000, 'y').substr(0, 3));
    if (kind == "lua")
        throw Diluculum::LuaRunTimeError("lua kind");
    if (kind == "type")
        LuaValue(1).asTable();
    // An int is not a std::exception, so the wrapper has no what() to quote and the wording
    // function receives a null pointer.
    if (kind == "other")
        throw 42;
    lua_pushstring(L, "fine");
    return 1;
}

// Builds its own text first, using "unknown" for a null e, and lets errorFoundWhenCalling put the
// function's name in front.
std::string modelStyleText(lua_State* L, const std::exception* e)
{
    return Diluculum::errorFoundWhenCalling(L, std::string("fastModelSet exception: ") + (e ? e->what() : "unknown"));
}

// Fails while wording a failure; the wrapper must then fall back to its fixed text instead of
// letting the second exception escape into Lua.
std::string throwingText(lua_State*, const std::exception*)
{
    throw std::runtime_error("cannot word it");
}

} // namespace

TEST(NativeFunction, FailuresBecomeLuaErrorsAfterEveryDestructorRan)
{
    LuaState state;
    lua_register(state.getState(), "failing", Diluculum::NativeFunction<&failingBody>);
    struct Case
    {
        const char* code;
        const char* message;
    };
    // The surrounding Lua function matters: Lua derives the name 'failing' from the code that
    // makes the call.
    const Case cases[] = {
        {"return pcall(function() return failing('runtime') end)", "Error found when calling 'failing': bad yyy"},
        {"return pcall(function() return failing('lua') end)", "Error found when calling 'failing': lua kind"},
        {"return pcall(function() return failing('type') end)",
         "Error found when calling 'failing': Type mismatch: 'table' was expected but 'number' was found."},
        {"return pcall(function() return failing('other') end)",
         "Error found when calling 'failing': Unknown exception caught by wrapper."},
        // Called by pcall itself, Lua gives the function no name.
        {"return pcall(failing, 'runtime')", "Error found when calling '?': bad yyy"},
    };
    for (const Case& c : cases) {
        gDestroyed = 0;
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(state.doString(c.code), (LuaValueList{LuaValue(false), LuaValue(c.message)})) << c.code;
        EXPECT_EQ(gAliveCounted, 0) << c.code;
        // Two objects per call times 100 calls gives 200 destructions.
        EXPECT_EQ(gDestroyed, 200) << c.code;
    }
    EXPECT_EQ(state.doString("return failing('ok')"), LuaValueList{LuaValue("fine")});
    EXPECT_EQ(gAliveCounted, 0);
}

TEST(NativeFunction, TheWordingIsChosenPerFunction)
{
    LuaState state;
    lua_State* L = state.getState();
    // lua_register is a macro, so the comma between the template arguments needs the extra
    // parentheses.
    lua_register(L, "plain", (Diluculum::NativeFunction<&failingBody, &Diluculum::plainErrorText>));
    lua_register(L, "fastModelSet", (Diluculum::NativeFunction<&failingBody, &modelStyleText>));
    lua_register(L, "unworded", (Diluculum::NativeFunction<&failingBody, &throwingText>));
    EXPECT_EQ(state.doString("return select(2, pcall(function() plain('lua') end))")[0].asString(), "lua kind");
    EXPECT_EQ(state.doString("return select(2, pcall(function() fastModelSet('other') end))")[0].asString(),
              "Error found when calling 'fastModelSet': fastModelSet exception: unknown");
    EXPECT_EQ(state.doString("return select(2, pcall(function() unworded('lua') end))")[0].asString(),
              "Unknown exception caught by wrapper.");
    EXPECT_EQ(gAliveCounted, 0);
}

TEST(NativeFunction, AnUncaughtFailureReachesTheCallerOfTheState)
{
    LuaState state;
    lua_register(state.getState(), "failing", Diluculum::NativeFunction<&failingBody>);
    try {
        // With no pcall around it, the error travels through Lua and comes out of doString as a
        // C++ exception again. The text has no "chunk" position in front, unlike one raised by
        // error() in Lua code.
        state.doString("failing('runtime')", "chunk");
        ADD_FAILURE();
    } catch (const Diluculum::LuaRunTimeError& e) {
        EXPECT_STREQ(e.what(), "Error found when calling 'failing': bad yyy");
    }
    EXPECT_EQ(gAliveCounted, 0);
}
