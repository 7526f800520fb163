#include "dravel/lua/LuaGlobalFunctions.h"

#include <gtest/gtest.h>

#include "dravel/lua/LuaCallstack.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/platform/kits/LuaTestPrint.h"
#include "tests/support/TraceCapture.h"

namespace {

using Diluculum::LuaValue;

TEST(LuaGlobalFunctions, ToHexStringTruncatesAndPrintsTheBits)
{
    Diluculum::LuaState lua;
    lua_register(lua.getState(), "toHexString", &QIM::toHexString);
    const std::pair<const char*, const char*> cases[] = {
        {"255", "FF"},
        {"-1", "FFFFFFFFFFFFFFFF"},
        {"3.9", "3"},
        {"-3.9", "FFFFFFFFFFFFFFFD"},
        {"0", "0"},
        {"2^53 + 2", "20000000000002"},
        {"-2^63", "8000000000000000"},
        {"2^70", "7FFFFFFFFFFFFFFF"},
        {"-2^70", "8000000000000000"},
        {"0/0", "0"},
        {"'1e1'", "A"},
        {"'text'", "0"},
        {"", "0"},
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(LuaValue(expected), lua.doString(std::string("return toHexString(") + argument + ")").at(0))
            << argument;
}

TEST(LuaCallstack, WrittenNewestFirstAndKeptPerState)
{
    Diluculum::LuaState a, b;
    tLuaCallstack& stack = getLuaCallstack(a.getState());
    EXPECT_TRUE(stack.empty());
    stack.push_back({3, "outer", 7, nullptr});
    stack.push_back({12, "(null)", 14, nullptr});
    EXPECT_EQ(&stack, &getLuaCallstack(a.getState()));

    DravelTest::cTraceCapture trace;
    traceCallStack(a.getState());
    traceCallStack(b.getState());
    const std::vector<std::string> expected = {" Lua Callstack", "   Lua Callstack 14: (null):12",
                                               "   Lua Callstack 7: outer:3", " Lua Callstack"};
    // The process's first line brings its start-up lines with it.
    const std::vector<std::string> texts = trace.texts();
    ASSERT_GE(texts.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(texts.end() - expected.size(), texts.end()));
    EXPECT_TRUE(getLuaCallstack(b.getState()).empty());
}

} // namespace
