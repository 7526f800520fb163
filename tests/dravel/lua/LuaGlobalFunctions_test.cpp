/*
 * Runs short Lua snippets against functions registered into Lua states, and checks the returned
 * values, the store behind them and the captured trace lines. The fixture ties one Lua state to a
 * store of its own holding a float object f and a text object s, so a script's write can be read
 * back from C++ and the other way round. The tests of toHexString and of the call stack record
 * need no store and make their own Lua states.
 */
#include "dravel/lua/LuaGlobalFunctions.h"

#include "dravel/lua/LuaCallstack.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

class FastModel : public ::testing::Test
{
protected:
    FastModel()
    {
        QIM::registerLuaGlobalFunctions(fLua.getState(), fStore.get());
        fFloat = fStore->create("f", 0);
        fText = fStore->create("s", 1);
        fStore->setData(fText, "hello", -1);
    }

    LuaValueList run(const std::string& code) { return fLua.doString(code); }
    // Wraps the code in pcall, so a Lua error comes back as false plus the error value instead of
    // leaving doString. An error value that is no string gives a fixed text, which then fails the
    // caller's comparison.
    std::string error(const std::string& code)
    {
        const LuaValueList r = run("return pcall(function() " + code + " end)");
        EXPECT_FALSE(r.at(0).asBoolean()) << code;
        return r.at(1).type() == LUA_TSTRING ? r.at(1).asString() : "(not a string)";
    }
    std::string id(int i) { return std::to_string(i); }

    // The store is declared before the Lua state, which received its raw pointer. Members are
    // destroyed in reverse order, so the state closes while the store still exists.
    Model::pStore fStore = ModelStore_createInstance(8);
    Diluculum::LuaState fLua;
    int fFloat = -1;
    int fText = -1;
};

TEST_F(FastModel, SetWritesByTheValuesLuaTypeAndGetReadsByTheObjectsType)
{
    run("fastModelSet(" + id(fFloat) + ", true)");
    EXPECT_EQ(1.0f, fStore->getFloat(fFloat));
    run("fastModelSet(" + id(fFloat) + ", false)");
    EXPECT_EQ(0.0f, fStore->getFloat(fFloat));
    run("fastModelSet(" + id(fFloat) + ", 0.1)");
    EXPECT_EQ(0.1f, fStore->getFloat(fFloat));
    // The value went through a float, so the script gets 0.1f widened to a double, which is not
    // equal to the double 0.1.
    EXPECT_EQ(LuaValue(static_cast<double>(0.1f)), run("return fastModelGet(" + id(fFloat) + ")").at(0));
    // The id is sent with a fraction, for example 3.9 for id 3, and must still reach object 3.
    EXPECT_EQ(LuaValue("hello"), run("return fastModelGet(" + id(fText) + ".9)").at(0));

    // A string makes a float object a text, and a number turns it back.
    run("fastModelSet(" + id(fFloat) + ", 'now text')");
    EXPECT_EQ(1, fStore->getType(fFloat));
    EXPECT_EQ(LuaValue("now text"), run("return fastModelGet(" + id(fFloat) + ")").at(0));
    // 16777217 is 2^24 + 1, which a float can't hold, so 16777216 is read back.
    run("fastModelSet(" + id(fFloat) + ", 16777217)");
    EXPECT_EQ(LuaValue(16777216), run("return fastModelGet(" + id(fFloat) + ")").at(0));
}

TEST_F(FastModel, SetGivesBackItsLastArgument)
{
    const std::pair<std::string, LuaValue> cases[] = {
        {"fastModelSet(" + id(fFloat) + ", 5)", 5},
        {"fastModelSet(" + id(fFloat) + ", 'x')", "x"},
        {"fastModelSet(" + id(fFloat) + ", 5, 'third')", "third"},
        {"fastModelSet(" + id(fFloat) + ", true, nil, 7)", 7},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ((LuaValueList{expected}), run("local r = " + call + " return r")) << call;
}

TEST_F(FastModel, UnsupportedValuesAndUnknownIdsAreLuaErrors)
{
    DravelTest::cTraceCapture trace;
    // The numbers are Lua's own type codes. The empty entry stands for an argument left out, which
    // Lua reports as -1 and not as 0 for nil.
    const std::pair<std::string, int> types[] = {
        {"nil", 0}, {"", -1}, {"{}", 5}, {"print", 6}, {"coroutine.create(function() end)", 8}};
    for (const auto& [value, type] : types) {
        // Without a value the comma goes too, or the snippet would be a syntax error instead of a
        // call with one argument.
        const std::string comma = value.empty() ? "" : ", ";
        EXPECT_EQ("Error found when calling 'fastModelSet': fastModelSet exception: fastModelSet",
                  error("fastModelSet(" + id(fFloat) + comma + value + ")"))
            << value;
        EXPECT_EQ(1u, trace.linesContaining("[ERROR] unsupported lua type: " + std::to_string(type) + "\r\n").size())
            << value;
    }
    EXPECT_EQ(std::size(types), trace.linesContaining("[ERROR] Lua Callstack").size());
    EXPECT_EQ(0.0f, fStore->getFloat(fFloat));

    // Ids start at 0, so the object count is the first id not in use. The message shows it without
    // the .5 that the script sent.
    const int count = fStore->getObjectCount();
    EXPECT_EQ("Error found when calling 'fastModelSet': fastModelSet exception: fastModelSet: no model object with "
              "id " +
                  id(count),
              error("fastModelSet(" + id(count) + ".5, 1)"));
    EXPECT_EQ("Error found when calling 'fastModelGet': fastModelGet exception: fastModelGet: no model object with "
              "id -1",
              error("fastModelGet(-1)"));
    // Negative ids and numbers far outside the int range must not wrap round to an existing
    // object. Only the start of the message is compared, so the id printed for them stays open.
    for (const char* bad : {"-1", "2^40", "-2^70", "1e300"}) {
        for (const char* function : {"fastModelGet", "fastModelSet"})
            EXPECT_NE(std::string::npos, error(std::string(function) + "(" + bad + ", 1)")
                                             .find(std::string(function) + ": no model object with id "))
                << function << bad;
    }
    // Ids truncate toward zero, and one that is no number reads as 0: all three name the first object.
    for (const char* first : {"-0.5", "0/0", "0.99"})
        EXPECT_EQ(run("return fastModelGet(0)").at(0), run(std::string("return fastModelGet(") + first + ")").at(0))
            << first;
    EXPECT_EQ(count, fStore->getObjectCount());
}

TEST_F(FastModel, VerboseTracingNamesTheObject)
{
    DravelTest::cTraceCapture trace;
    QIM::verboseTracing(true, false);
    run("fastModelSet(" + id(fFloat) + ", true) fastModelSet(" + id(fFloat) + ", 0.5) fastModelSet(" + id(fText) +
        ", 'abc')");
    // Tracing is switched off before the last write, which must then leave no line, and so that it
    // doesn't stay on for later tests.
    QIM::verboseTracing(false, false);
    run("fastModelSet(" + id(fFloat) + ", false)");
    for (const char* line : {"fastModelSet(f): true", "fastModelSet(f): 0.500000", "fastModelSet(s): abc"})
        EXPECT_EQ(1u, trace.linesContaining(std::string("[DEBUG] ") + line + "\r\n").size()) << line;
    EXPECT_TRUE(trace.linesContaining("fastModelSet(f): false").empty());
}

TEST(LuaGlobalFunctions, ToHexStringTruncatesAndPrintsTheBits)
{
    Diluculum::LuaState lua;
    lua_register(lua.getState(), "toHexString", &QIM::toHexString);
    // The argument is cut to a signed 64-bit integer and its bits are printed: -3.9 becomes -3,
    // which ends in FD. Numbers beyond the range stop at its ends, so 2^70 prints as 2^63 - 1.
    // Text that reads as a number is converted, and NaN, other text and a missing argument give 0.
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
    // The same state gives the same stack object again, so the entries pushed through the
    // reference are the ones that traceCallStack writes.
    EXPECT_EQ(&stack, &getLuaCallstack(a.getState()));

    DravelTest::cTraceCapture trace;
    traceCallStack(a.getState());
    traceCallStack(b.getState());
    std::vector<std::string> texts;
    // Each line is cut at its level mark, so whatever the trace puts before it doesn't enter the
    // comparison.
    for (const std::string& line : trace.linesContaining("Lua Callstack"))
        texts.push_back(line.substr(line.find("[ERROR]")));
    // State a gives a heading and its two entries, the last one pushed first. State b has no
    // entries and gives the heading alone.
    const std::vector<std::string> expected = {"[ERROR] Lua Callstack\r\n", "[ERROR]   Lua Callstack 14: (null):12\r\n",
                                               "[ERROR]   Lua Callstack 7: outer:3\r\n", "[ERROR] Lua Callstack\r\n"};
    EXPECT_EQ(expected, texts);
    EXPECT_TRUE(getLuaCallstack(b.getState()).empty());
}

} // namespace
