/*
 * Drives a Lua state from C++ and checks what crosses the border both ways: values, functions,
 * errors and kept chunks. Each test builds its own LuaState, so globals set by one test cannot
 * reach another, while inside a test later lines rely on globals defined by earlier ones. Results
 * come back as LuaValue lists and are compared whole; failures go through errorText, which checks
 * the exception's exact type and hands back its text. Many tests end by reading lua_gettop, since
 * a value left behind by a conversion or a failed call would pile up on the stack.
 */
#include "platform/kits/Diluculum/LuaState.h"

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

using Diluculum::LuaError;
using Diluculum::LuaState;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

// Runs f, which must throw E, and returns the text.
template <class E> std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        // The catch also accepts classes derived from E, so the dynamic type is compared as well:
        // a more special error than the one asked for counts as a failure.
        EXPECT_EQ(typeid(e), typeid(E)) << e.what();
        return e.what();
    }
    // ADD_FAILURE does not stop the test, so an empty string is returned and a caller that
    // compares the text fails too. An exception of an unrelated type is not caught here and ends
    // the test.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Plain Lua C function: it reads its arguments from stack slots 1 and 2, and the returned 1 tells
// Lua that the top value is the single result.
int addNumbers(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

} // namespace

TEST(LuaState, ValuesRoundTripThroughLuaWithNulBytesAndNestedTables)
{
    LuaState state;
    // The length is given because a string built from the bare literal would end at the first NUL
    // and hold just "a".
    const std::string nul("a\0b\0", 4);
    const LuaValue value(LuaValueMap{
        {LuaValue(1), LuaValue(nul)},
        {LuaValue(2),
         LuaValue(LuaValueMap{{LuaValue("deep"), LuaValue(LuaValueMap{{LuaValue(true), LuaValue(-0.5)}})}})},
        {LuaValue("flag"), LuaValue(false)},
        {LuaValue(nul), LuaValue(3)},
    });
    state.setGlobal("x", value);
    EXPECT_EQ(state.getGlobal("x"), value);

    // Reads the same data from the Lua side: #x[1] is 4 only if both NUL bytes arrived. The
    // doubled backslashes leave the escapes for Lua to decode. The nil before 'end' shows that a
    // nil in the middle of the results keeps its place.
    const LuaValueList seen = state.doString("return #x[1], x[2].deep[true], x['a\\0b\\0'], x.flag, nil, 'end'");
    const LuaValueList expected = {LuaValue(4),     LuaValue(-0.5), LuaValue(3),
                                   LuaValue(false), LuaValue(),     LuaValue("end")};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

TEST(LuaState, FunctionsAndUserdataConvertAndPushBack)
{
    LuaState state;
    state.setGlobal("add", LuaValue(&addNumbers));
    state.doString("function twice(n) return 2 * n end");
    const LuaValue twice = state.getGlobal("twice");
    EXPECT_EQ(twice.type(), LUA_TFUNCTION);
    // A function written in Lua has no C pointer to report, yet the value can still be pushed back
    // under another name and called, as "copied" shows.
    EXPECT_EQ(twice.asCFunction(), nullptr);
    state.setGlobal("copied", twice);
    EXPECT_EQ(state.doString("return copied(21), add(1, 2)"), (LuaValueList{LuaValue(42), LuaValue(3)}));
    EXPECT_EQ(state.getGlobal("add").asCFunction(), &addNumbers);

    // Userdata travels as a block of bytes: what goes in as two bytes is an opaque userdata to Lua
    // and reads back as the same two bytes.
    state.setGlobal("block", LuaValue::userData(std::string("\x01\x02", 2)));
    EXPECT_EQ(state.doString("return type(block)")[0].asString(), "userdata");
    EXPECT_EQ(state.getGlobal("block").asUserData(), std::string("\x01\x02", 2));
}

TEST(LuaState, ErrorsLeaveAsTheKindOfTheirStatusWithTheStackRestored)
{
    LuaState state;
    lua_State* L = state.getState();
    EXPECT_EQ(errorText<Diluculum::LuaSyntaxError>([&] { state.doString("return +", "chunk"); }),
              "[string \"chunk\"]:1: unexpected symbol near '+'");
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.doString("error('boom')", "chunk"); }),
              "[string \"chunk\"]:1: boom");
    // Without a chunk name the chunk is named by its code.
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.doString("error('x')"); }),
              "[string \"error('x')\"]:1: x");
    // The error value here is a table, which has no text, so a fixed message stands in for it.
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.doString("error({})"); }),
              "Sorry, there is no additional information about this error.");
    // No chunk position precedes this text, because the failing call is made from C++ and not from
    // a line of Lua code.
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.call("missing"); }), "attempt to call a nil value");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaState, TheNamedMessageHandlerSeesTheErrorAndItsOwnFailureIsAnErrorError)
{
    LuaState state;
    state.doString("function luaErrorFunc(m) return 'handled: ' .. m end\n"
                   "function badHandler(m) error('again') end\n"
                   "function fail(a) error('failed ' .. a, 0) end");
    // The third argument names a global function that receives the message before it reaches C++.
    // Since fail raises with level 0, Lua adds no position: 'failed ' .. 'x' becomes "handled:
    // failed x".
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.doString("fail('x')", "c", "luaErrorFunc"); }),
              "handled: failed x");
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.call("fail", {LuaValue("y")}, "luaErrorFunc"); }),
              "handled: failed y");
    // The handler itself raises, which Lua reports with a status of its own. Just the exception
    // type is checked here.
    errorText<Diluculum::LuaErrorError>([&] { state.doString("fail('z')", "c", "badHandler"); });
    // The handler is not in the way of results.
    EXPECT_EQ(state.doString("return 1, 2", "c", "luaErrorFunc"), (LuaValueList{LuaValue(1), LuaValue(2)}));
    EXPECT_EQ(state.call("tostring", {LuaValue(5)}, "luaErrorFunc"), LuaValueList{LuaValue("5")});
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

// A kept chunk is compiled once: it sees its arguments as "...", reads globals when it runs (not when it was
// compiled), and keeps running after errors until it is released.
TEST(LuaState, AKeptChunkRunsManyTimesWithItsArguments)
{
    LuaState state;
    state.doString("function luaErrorFunc(m) return 'handled: ' .. m end");
    // Global f does not exist yet, which is fine because loading compiles the chunk without
    // running it.
    const int chunk = state.loadChunk("return f(...)", "kept");
    state.doString("function f(a, b) return b, a end");
    // Arguments are passed as values and not pasted into the source, so text that looks like Lua
    // code comes back unchanged. f swaps the two, hence the reversed order.
    EXPECT_EQ(state.callChunk(chunk, {LuaValue("]] os.exit(1) --"), LuaValue(true)}, "luaErrorFunc"),
              (LuaValueList{LuaValue(true), LuaValue("]] os.exit(1) --")}));
    state.doString("function f() error('late', 0) end");
    EXPECT_EQ(errorText<Diluculum::LuaRunTimeError>([&] { state.callChunk(chunk, {}, "luaErrorFunc"); }),
              "handled: late");
    state.doString("function f(...) return select('#', ...) end");
    EXPECT_EQ(state.callChunk(chunk, {LuaValue(1), LuaValue(2), LuaValue(3)}), LuaValueList{LuaValue(3)});
    state.releaseChunk(chunk);
    // A chunk that fails to compile gives no number to release, and the stack check below shows
    // that its message does not stay behind either.
    EXPECT_EQ(errorText<Diluculum::LuaSyntaxError>([&] { state.loadChunk("return f(", "broken"); }),
              "[string \"broken\"]:1: unexpected symbol near '<eof>'");
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

TEST(LuaState, ThrowOnLuaErrorMapsEveryStatus)
{
    LuaState state;
    lua_State* L = state.getState();
    // Imitates a failed Lua call, which leaves its message on top of the stack together with a
    // status code. For the known codes below, ThrowOnLuaError takes that message off again, so the
    // stack is empty afterwards.
    auto raise = [&](int status) {
        lua_pushstring(L, "text");
        Diluculum::Impl::ThrowOnLuaError(L, status);
    };
    errorText<Diluculum::LuaRunTimeError>([&] { raise(LUA_ERRRUN); });
    errorText<Diluculum::LuaSyntaxError>([&] { raise(LUA_ERRSYNTAX); });
    errorText<Diluculum::LuaMemoryError>([&] { raise(LUA_ERRMEM); });
    errorText<Diluculum::LuaErrorError>([&] { raise(LUA_ERRERR); });
    EXPECT_EQ(errorText<Diluculum::LuaFileError>([&] { raise(LUA_ERRFILE); }), "text");
    EXPECT_EQ(lua_gettop(L), 0);
    // 99 is no known status, so the base class is thrown with a fixed text. The pushed "text" is
    // not consumed, which is why one value remains on the stack.
    EXPECT_EQ(errorText<LuaError>([&] { raise(99); }),
              "Unknown Lua return code passed to 'Diluculum::Impl::ThrowOnLuaError()'.");
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_NO_THROW(Diluculum::Impl::ThrowOnLuaError(L, 0));
}

TEST(LuaState, ValuesThatCannotBeConvertedFailWithoutHarm)
{
    LuaState state;
    // The cycle runs through a second table: t holds {t}, so t is met again two levels down and
    // not directly inside itself.
    EXPECT_EQ(errorText<LuaError>([&] { state.doString("local t = {} t.self = {t} return t"); }),
              "A Lua table that contains itself cannot be converted.");
    // The global table is a cycle as well, since _G._G is _G.
    EXPECT_EQ(errorText<LuaError>([&] { state.doString("return _G"); }),
              "A Lua table that contains itself cannot be converted.");
    // The loop wraps the first empty table 200 times, which makes 201 nested tables and passes the
    // limit. The 199 rounds below make exactly 200, which still converts.
    EXPECT_EQ(errorText<LuaError>([&] { state.doString("local t = {} for i = 1, 200 do t = {t} end return t"); }),
              "Lua tables nested more than 200 levels deep cannot be converted.");
    EXPECT_NO_THROW(state.doString("local t = {} for i = 1, 199 do t = {t} end return t"));
    EXPECT_EQ(errorText<LuaError>([&] { state.doString("return coroutine.create(function() end)"); }),
              "A Lua thread cannot be converted.");
    // A table met twice without a cycle is copied twice.
    const LuaValueList shared = state.doString("local s = {1} return {s, s}");
    EXPECT_EQ(shared[0][LuaValue(1)], shared[0][LuaValue(2)]);

    // A C++ map accepts a nil key but a Lua table does not, so the error appears when the value is
    // pushed and not when it is built.
    LuaValueMap badKey{{LuaValue(), LuaValue(1)}};
    EXPECT_EQ(errorText<LuaError>([&] { state.setGlobal("bad", LuaValue(badKey)); }),
              "A table key that is nil or NaN cannot be pushed to Lua.");
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

TEST(LuaState, GlobalsAreReadAndWrittenRawPastAStrictGlobalTable)
{
    LuaState state;
    // From here on, an ordinary read or write of a global that does not exist raises an error.
    // getGlobal and setGlobal must bypass these metamethods to pass the lines below.
    state.doString("setmetatable(_G, {__index = function(_, k) error('undefined ' .. k) end,"
                   " __newindex = function(_, k) error('assigned ' .. k) end})");
    EXPECT_EQ(state.getGlobal("missing").type(), LUA_TNIL);
    state.setGlobal("fresh", LuaValue(7));
    EXPECT_EQ(state.getGlobal("fresh"), LuaValue(7));
    // Reading nope raises through __index, and the handler name is looked up raw, so it gives nil
    // instead of a second 'undefined' error. Lua then fails to call nil as a handler and reports
    // an error in error handling.
    EXPECT_EQ(errorText<Diluculum::LuaErrorError>([&] { state.doString("return nope", "c", "noHandler"); }),
              "error in error handling");
}

TEST(LuaState, WithoutStandardLibrariesTheStateHasNone)
{
    // Arithmetic belongs to the language core, so code still runs although no library table such
    // as string has been opened.
    LuaState bare(false);
    EXPECT_EQ(bare.getGlobal("string").type(), LUA_TNIL);
    EXPECT_EQ(bare.doString("return 1 + 1"), LuaValueList{LuaValue(2)});
}
