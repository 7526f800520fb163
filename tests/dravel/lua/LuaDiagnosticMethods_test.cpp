// The scripts' diagnostic methods: tracing, the float truncation, the debug hooks and their precedence, call traces,
// the recorded stack, the profiler report and the custom observer flush.

#include "dravel/lua/LuaDebugHooks.h"
#include "dravel/lua/cLuaWithModelConnection.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// Sets the two trace switches for a test and puts them back.
class cTraceSwitches
{
public:
    cTraceSwitches(bool info, bool verbose)
    {
        QIM::infoTracing(info);
        QIM::verboseTracing(verbose, false);
    }
    ~cTraceSwitches()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
    }
};

class LuaDiagnosticMethods : public DravelTest::cLuaConnectionTest
{
protected:
    LuaDiagnosticMethods() { lua(); }
    ~LuaDiagnosticMethods() override
    {
        for (int kind = 1; kind <= 3; ++kind)
            run("cpp:luaDebugHookEnable(" + std::to_string(kind) + ", false)");
    }
    lua_State* state() { return lua().getLuaState().getState(); }
    // The lines of capture that hold part.
    static size_t count(const DravelTest::cTraceCapture& capture, const std::string& part)
    {
        return capture.linesContaining(part).size();
    }
    std::vector<std::vector<std::string>> report()
    {
        std::string text;
        fGlobals->getTextResource("user", "Settings/lua_profile_report.txt", false, text, false);
        std::vector<std::vector<std::string>> rows;
        std::stringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::stringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');)
                fields.push_back(cell);
            rows.push_back(fields);
        }
        EXPECT_NE(text.back(), '\n');
        fLastReport = text;
        return rows;
    }

    std::string fLastReport;
};

TEST_F(LuaDiagnosticMethods, BadArgumentsRaiseTheMethodsText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"trace(1)", "trace"},
        {"trace('a', 'b')", "trace"},
        {"traceV()", "traceV"},
        {"traceE({})", "traceE"},
        {"traceEnable(1)", "traceEnable"},
        {"traceEnable(true, true)", "traceEnable"},
        {"truncToFloat('1')", "truncToFloat"},
        {"luaDebugHookEnable(1)", "luaDebugHookEnable"},
        {"luaDebugHookEnable(true, 1)", "luaDebugHookEnable"},
        {"luaDebugHookEnable(1, true, 1)", "luaDebugHookEnable"},
        {"alert()", "alert"},
        {"alert(1)", "alert"},
        {"setAssertThrows(nil)", "setAssertThrows"},
    };
    for (const auto& [call, method] : cases)
        EXPECT_EQ(error(std::string("cpp:") + call),
                  std::string("Error found when calling '") + method + "': " + method + "() Bad parameters!");
    EXPECT_TRUE(run("return cpp:debug(1, 'x', {}, nil, true)").empty());
    EXPECT_TRUE(run("return cpp:flushCustomObserver(1)").empty());
}

TEST_F(LuaDiagnosticMethods, TraceLevelsFollowTheSwitches)
{
    const char* script = "cpp:trace('info text') cpp:traceV('verbose text') cpp:traceE('error text')";
    const struct
    {
        bool info, verbose;
        size_t infoLines, verboseLines;
    } cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 1, 1}};
    for (const auto& c : cases) {
        cTraceSwitches switches(c.info, c.verbose);
        DravelTest::cTraceCapture capture;
        run(script);
        EXPECT_EQ(count(capture, "[lua] info text"), c.infoLines);
        EXPECT_EQ(count(capture, "verbose text"), c.verboseLines);
        EXPECT_EQ(count(capture, "error text"), 1u);
    }
}

TEST_F(LuaDiagnosticMethods, TraceEnableWritesPreOnlyWhenOnAndPostOnlyAfter)
{
    cTraceSwitches switches(false, false);
    {
        DravelTest::cTraceCapture capture;
        run("cpp:traceEnable(true)");
        EXPECT_TRUE(gLogUtilsTraceVerbose);
        EXPECT_EQ(count(capture, "lua traceEnable(1) post"), 1u);
        EXPECT_EQ(count(capture, "lua traceEnable(1) pre"), 0u);
    }
    DravelTest::cTraceCapture capture;
    run("cpp:traceEnable(false)");
    EXPECT_FALSE(gLogUtilsTraceVerbose);
    EXPECT_EQ(count(capture, "lua traceEnable(0) pre"), 1u);
    EXPECT_EQ(count(capture, "lua traceEnable(0) post"), 0u);
}

TEST_F(LuaDiagnosticMethods, TruncToFloatRoundsToSinglePrecision)
{
    EXPECT_EQ(run("return cpp:truncToFloat(0.1), cpp:truncToFloat(16777217), cpp:truncToFloat(-2.5)"),
              (LuaValueList{static_cast<double>(0.1f), 16777216, -2.5}));
    EXPECT_EQ(run("return string.format('%.15f', cpp:truncToFloat(0.1))"), (LuaValueList{"0.100000001490116"}));
}

TEST_F(LuaDiagnosticMethods, HookPrecedence)
{
    using C = cLuaWithModelConnection;
    constexpr int kStep = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
    const struct
    {
        bool profiler, trace, callstack;
        lua_Hook hook;
        int mask, count;
    } cases[] = {
        {true, true, true, &C::luaProfiler, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1},
        {true, false, false, &C::luaProfiler, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1},
        {false, true, true, &C::luaDebugCallbackBoth, kStep, 0},
        {false, true, false, &C::luaDebugCallbackTrace, kStep, 0},
        {false, false, true, &C::luaDebugCallbackCallstack, kStep, 0},
        {false, false, false, nullptr, 0, 0},
    };
    auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    for (const auto& c : cases) {
        run("cpp:luaDebugHookEnable(1.9, " + flag(c.trace) + ") cpp:luaDebugHookEnable(2, " + flag(c.callstack) +
            ") cpp:luaDebugHookEnable(3, " + flag(c.profiler) + ")");
        EXPECT_EQ(lua_gethook(state()), c.hook);
        EXPECT_EQ(lua_gethookmask(state()), c.mask);
        EXPECT_EQ(lua_gethookcount(state()), c.count);
    }
    // Another kind changes no switch but reinstalls the hooks.
    run("cpp:luaDebugHookEnable(2, true) cpp:luaDebugHookEnable(7, false) cpp:luaDebugHookEnable(0/0, false)");
    EXPECT_EQ(lua_gethook(state()), &C::luaDebugCallbackCallstack);
}

TEST_F(LuaDiagnosticMethods, CallTraceAndRecordedStack)
{
    cTraceSwitches switches(true, false);
    const char* script = "function inner() cpp:luaThrow('stop') end\n"
                         "function outer() inner() end\n"
                         "pcall(outer)";
    {
        run("cpp:luaDebugHookEnable(1, true)");
        DravelTest::cTraceCapture capture;
        run(script);
        EXPECT_EQ(count(capture, "LuaDebugCall 1 { inner"), 1u);
        EXPECT_EQ(count(capture, "LuaDebugCall -1 { luaThrow"), 1u);
        // Once for the definition, once for the body.
        EXPECT_EQ(count(capture, "LuaDebugLine 2"), 2u);
        EXPECT_EQ(count(capture, "Lua Callstack 1: inner:1"), 0u);
    }
    run("cpp:luaDebugHookEnable(2, true)");
    DravelTest::cTraceCapture capture;
    run(script);
    EXPECT_EQ(count(capture, "LuaDebug"), 0u);
    EXPECT_EQ(count(capture, "Lua Callstack -1: luaThrow:-1"), 1u);
    EXPECT_EQ(count(capture, "Lua Callstack 1: inner:1"), 1u);
    EXPECT_EQ(count(capture, "Lua Callstack 2: (null):2"), 1u);
}

TEST_F(LuaDiagnosticMethods, ProfileReport)
{
    // A report first empties the state's profile keys; the totals run on, so the counts are taken as differences.
    run("cpp:luaDebugHookEnable(3, false)");
    const std::vector<std::vector<std::string>> before = report();
    run("function leaf(n) local s = 0 for i = 1, n do s = s + i end return s end\n"
        "function rec(n) if n > 0 then local r = rec(n - 1) return r end return 0 end\n"
        "function same() return 1 end\n"
        "function stop() cpp:luaDebugHookEnable(3, false) end\n"
        "cpp:luaDebugHookEnable(3, true)\n"
        "leaf(3) leaf(40) rec(3) same()\n"
        "function same() return 2 end same() stop()");
    const std::vector<std::vector<std::string>> rows = report();

    ASSERT_EQ(rows.size(), 10u) << fLastReport;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"NAME", "CALLS", "MYCLOCKS%", "MYCLOCKS", "ALLCLOCKS%", "ALLCLOCKS",
                                                 "INSIDE"}));
    EXPECT_TRUE(rows[1].empty());
    const std::string total = rows[2][3];
    EXPECT_EQ(rows[2], (std::vector<std::string>{"TOTAL", "0", "100.000000", total, "100.000000", total}));
    const int totalClocks = std::stoi(total);
    auto percent = [&](const std::string& clocks) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<float>(std::stoi(clocks)) * 100.0f / totalClocks);
        return std::string(text);
    };
    ASSERT_EQ(rows[3].size(), 6u);
    EXPECT_EQ(rows[3][0], "GlobalScope");
    EXPECT_EQ(rows[3][2], percent(rows[3][3]));

    // Name, calls, inside; the clocks are checked against each other.
    const std::vector<std::vector<std::string>> expected = {
        {"leaf_1", "2", "0"}, {"luaDebugHookEnable_-1", "1", "1"},
        {"rec_2", "4", "0"},  {"same_3", "1", "0"},
        {"same_7", "1", "0"}, {"stop_4", "1", "1"},
    };
    int myClocks = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string>& row = rows[4 + i];
        ASSERT_EQ(row.size(), 7u) << i;
        EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[6]}), expected[i]);
        EXPECT_EQ(row[2], percent(row[3])) << row[0];
        EXPECT_EQ(row[4], percent(row[5])) << row[0];
        myClocks += std::stoi(row[3]);
    }
    EXPECT_EQ(myClocks + std::stoi(rows[3][3]) - std::stoi(before[3][3]), totalClocks - std::stoi(before[2][3]));
    // A recursive function gains all-clocks only while one activation is open.
    EXPECT_LT(std::stoi(rows[6][5]), std::stoi(rows[6][3]));
    EXPECT_EQ(std::stoi(rows[4][5]), std::stoi(rows[4][3]));
    // Two instructions per loop step of leaf, 43 steps.
    EXPECT_GE(std::stoi(rows[4][3]), 86);
}

TEST_F(LuaDiagnosticMethods, ProfilerSkipsFramesWithoutALiveEntry)
{
    // outer's entry is removed by the first report while outer stays open; deep(true) is entered while only the
    // call stack is recorded. Neither frame is counted once the profiler runs again.
    run("cpp:luaDebugHookEnable(2, true)");
    run("function deep(on) cpp:luaDebugHookEnable(3, on) local x = 0 for i = 1, 50 do x = x + i end return x end\n"
        "function outer() deep(false) deep(true) return deep(false) end\n"
        "cpp:luaDebugHookEnable(3, true) outer()");
    const std::vector<std::vector<std::string>> rows = report();
    ASSERT_EQ(rows.size(), 6u) << fLastReport;
    EXPECT_EQ((std::vector<std::string>{rows[4][0], rows[4][1], rows[4][6]}),
              (std::vector<std::string>{"deep_1", "1", "1"}));
    EXPECT_EQ(rows[5][0], "luaDebugHookEnable_-1");
}

TEST(LuaAssertThrows, HandlerThrowsTheConditionText)
{
    try {
        QIM::getLuaAssertThrowsHandler()("x > 0", "file.cpp", 12, "message");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "x > 0");
    }
}

TEST_F(LuaDiagnosticMethods, FlushCustomObserverDeliversIntoLua)
{
    const int value = fStore->create("Value", 0);
    fStore->setFloat(fStore->create("Value.AudioToGui", 0), 1.0f);
    auto custom = connect(true);
    custom->doString("cpp:onChangeHook('Value', 7, false)", "", false, "");
    fStore->setFloat(value, 0.5f);
    custom->doString("cpp:flushCustomObserver()", "", false, "");
    EXPECT_EQ(custom->doString("return unpack(changes)", "", false, ""), (LuaValueList{7}));
    run("cpp:setAssertThrows(true) cpp:setAssertThrows(false) cpp:setAssertThrows(false)");
}

} // namespace
