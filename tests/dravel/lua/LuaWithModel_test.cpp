// The Lua state with its model connection: the boot steps, the cpp object, objects made by new, running strings,
// resources and functions, and when model changes reach Lua.

#include "dravel/lua/LuaTraceIndents.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;
using DravelTest::cLuaConnectionTest;

// The empty subclass only gives the suite its name: lua(), run(), error(), global(), changes(),
// fStore and fGlobals are inherited from the connection fixture.
class LuaWithModel : public cLuaConnectionTest
{};

// The base script runs last: it already sees marshal, the global functions, cpp bound to the store and a model
// sync ready to flush, and its chunk is named by the full path of "luasystem"'s BaseSystem.lua.
TEST_F(LuaWithModel, BaseScriptRunsAfterEveryOtherStep)
{
    // The expected values are strings such as "table" and "userdata", the names Lua's type()
    // gives, so the table holds a snapshot of the boot moment and not the objects themselves.
    const Diluculum::LuaValue seen = global("seenByBase");
    EXPECT_EQ(seen["marshal"], LuaValue("table"));
    EXPECT_EQ(seen["fastModelGet"], LuaValue("function"));
    EXPECT_EQ(seen["toHexString"], LuaValue("function"));
    EXPECT_EQ(seen["executeSQLStatement"], LuaValue("function"));
    EXPECT_EQ(seen["cpp"], LuaValue("userdata"));
    EXPECT_EQ(seen["firstName"], LuaValue("InstanceId"));
    EXPECT_EQ(seen["source"], LuaValue(fGlobals->getFullPath("luasystem", "BaseSystem.lua", true)));
    // Boot must leave no trace scope open, because the indent of such a scope would carry over
    // into later lines of this state.
    EXPECT_EQ(getLuaTraceIndent(lua().getLuaState().getState()), "");
}

TEST_F(LuaWithModel, CppIsAnObjectOfTheRegisteredClassThatLuaDoesNotOwn)
{
    // The final false matters: the global class table and the registered metatable are two
    // separate tables, though cpp's metatable is the registered one.
    EXPECT_EQ(run("return getmetatable(cpp) == __Diluculum__Class_Metatables.cLuaWithModelConnection, "
                  "cLuaWithModelConnection.classname, rawequal(cLuaWithModelConnection, "
                  "__Diluculum__Class_Metatables.cLuaWithModelConnection)"),
              (Diluculum::LuaValueList{true, "cLuaWithModelConnection", false}));
    // Neither collection nor delete may destroy the connection its owner holds.
    run("local c = cpp; cpp = nil; collectgarbage('collect'); c:delete(); cpp = c");
    // delete has been called on cpp by now, so an answer from nameToId shows that the connection
    // behind it still exists.
    EXPECT_EQ(run("return cpp:nameToId('InstanceCount')"), Diluculum::LuaValueList{1});
}

TEST_F(LuaWithModel, ObjectsMadeByNewAreDeletedOnceAndBoundToNothing)
{
    EXPECT_EQ(error("cLuaWithModelConnection.new():getName(0)"),
              "Error found when calling 'getName': The connection has no model store.");
    EXPECT_EQ(error("cLuaWithModelConnection.new():proc('x')"),
              "Error found when calling 'proc': Expected hardCodedListener!");
    // Neither delete raises anything, since the reported error comes from nameToId. A deleted
    // object must stay recognisable, so that a later method call ends in a Lua error instead of
    // reaching a destroyed connection.
    EXPECT_EQ(error("local o = cLuaWithModelConnection.new(); o:delete(); o:delete(); o:nameToId('x')"),
              "Error found when calling 'nameToId': The cLuaWithModelConnection object was deleted.");
    // Nothing refers to these ten objects, so the full collection finalises them here, inside the
    // test, and not first when the state closes.
    run("for i = 1, 10 do cLuaWithModelConnection.new() end; collectgarbage('collect')");
}

// Arguments are checked before anything else, so an object bound to nothing reports bad arguments as such.
TEST_F(LuaWithModel, ObjectsMadeByNewReportBadArgumentsBeforeWhatTheyLack)
{
    // Neighbouring rows show the order of the checks: createRelationSpecParam(1, 2) stops at its
    // arguments, while createRelationSpecParam(1) passes them and only then meets the missing
    // store.
    const std::pair<const char*, const char*> cases[] = {
        {"createRelationSpecParam('1')", "createRelationSpecParam() Bad parameters!"},
        {"createRelationSpecParam(1, 2)", "createRelationSpecParam() Bad parameters!"},
        {"createRelationSpecParam(1)", "The connection has no model store."},
        {"createMeta('a', 'Set_X', 'on')", "createMeta Bad parameters 3!"},
        {"createMeta('a', 'gain', true)", "createMeta Bad parameters 2!"},
        {"createMeta('a', 'gain')", "createMeta Bad parameters 1!"},
        {"createMeta('a', 'gain', 1)", "The connection has no model store."},
        {"create(1, 2)", "setOrCreate Bad parameters!"},
        {"getRawDataState(1)", "getRawDataState Bad parameters!"},
        {"setRawDataState('a')", "setRawDataState Bad parameters!"},
        {"objectExists(1)", "objectExists() Bad parameters!"},
        {"nameToId()", "nameToId() Bad parameters!"},
        {"getName('0')", "getName() Bad parameters!"},
        {"onChangeHook('a', 1, 1)", "onChangeHook() Bad parameters!"},
        {"onChangeUnhook('a')", "onChangeUnhook() Bad parameters!"},
        {"getParamSet('Set_X', 1)", "getParamSet() Bad parameters!"},
        {"luaDebugHookEnable(1)", "luaDebugHookEnable() Bad parameters!"},
        {"getFlatFileList('user')", "getFlatFileList() Bad parameters!"},
    };
    for (const auto& [call, text] : cases) {
        // The text before the bracket is the method name that the error prefix repeats:
        // "createMeta('a', 'gain')" gives "createMeta".
        const std::string method = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_EQ(error(std::string("cLuaWithModelConnection.new():") + call),
                  "Error found when calling '" + method + "': " + text);
    }
}

TEST_F(LuaWithModel, MethodsCalledWithoutTheObjectRaiseTheKitsTypeError)
{
    // A dot instead of a colon passes no object, so 'x' lands in the object's place and must be
    // refused by type before it is used as one.
    EXPECT_EQ(error("cpp.nameToId('x')"),
              "Error found when calling 'nameToId': Type mismatch: 'userdata' was expected but 'string' was found.");
}

TEST_F(LuaWithModel, DoStringReturnsResultsAndWordsFailures)
{
    EXPECT_EQ(lua().doString("return 1, 'two'", "chunk", false, ""), (Diluculum::LuaValueList{1, "two"}));
    // The two 'boom' rows differ only in the error function: luaErrorFunc adds "handled: " inside
    // the "Lua doString exception: " prefix. The last row fails while loading, before any code
    // runs, and is worded the same way.
    const struct
    {
        const char* code;
        const char* errorFunction;
        const char* text;
    } cases[] = {
        {"error('boom')", "", "Lua doString exception: [string \"error('boom')\"]:1: boom"},
        {"error('boom')", "luaErrorFunc", "Lua doString exception: handled: [string \"error('boom')\"]:1: boom"},
        {"x = = 1", "", "Lua doString exception: [string \"x = = 1\"]:1: unexpected symbol near '='"},
    };
    for (const auto& c : cases) {
        try {
            lua().doString(c.code, "", false, c.errorFunction);
            ADD_FAILURE() << c.code;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // A call left through an exception must give its guard level back. A depth stuck above 0
        // would make later direct changes look as if they came from inside a guarded call.
        EXPECT_EQ(lua().getNotificationGuard()->depth(), 0);
    }
}

TEST_F(LuaWithModel, DoStringWithAChunkNameIndentsTheLinesOfTheChunk)
{
    // The result is dropped: the call is made so that whatever lua() does on first use is over
    // before a trace capture opens.
    lua();
    // With tracing off, the ERROR line of the recorded call stack still shows the open scopes.
    auto callstackLine = [&](const std::string& chunkName) {
        DravelTest::cTraceCapture capture;
        // pcall swallows the error of luaThrow, so doString returns normally and the recorded
        // trace is the only sign of it.
        lua().doString("pcall(cpp.luaThrow, cpp, 'x')", chunkName, false, "");
        for (const std::string& text : capture.texts())
            if (text.find("Lua Callstack") != std::string::npos)
                return text;
        // A missing call stack cannot pass unnoticed: both calls would give "(none)", and the
        // comparison below expects the second to have one more leading blank.
        return std::string("(none)");
    };
    const std::string plain = callstackLine("");
    // The named chunk opens one more scope than the plain one, which is one blank of indent.
    EXPECT_EQ(callstackLine("named chunk"), " " + plain);
}

TEST_F(LuaWithModel, DoResourceRunsAnExistingScriptUnderItsFullPath)
{
    // The same call gives false while the script is missing and true once it is saved, so a
    // missing script is an ordinary result and not an exception.
    EXPECT_FALSE(lua().doResource("user", "Scripts/boot.lua", false, false, ""));
    // The script stores its own chunk name, which shows the name it was loaded under without
    // looking into the loader.
    fGlobals->saveTextResource("user", "Scripts/boot.lua", false, "booted = debug.getinfo(1, 'S').source", false);
    EXPECT_TRUE(lua().doResource("user", "Scripts/boot.lua", false, false, ""));
    EXPECT_EQ(global("booted"), LuaValue(fGlobals->getFullPath("user", "Scripts/boot.lua", false)));
}

TEST_F(LuaWithModel, CallFunctionCallsAGlobalAndLeavesTheStackAsItWas)
{
    run("calls = 0; function tick() calls = calls + 1; return 1, 2, 3 end; function bad() error('bad') end");
    lua_State* L = lua().getLuaState().getState();
    // One height is compared after a success and two failures, so the three results of tick or a
    // leftover error message would all show up as a difference.
    const int top = lua_gettop(L);
    lua().callFunction("tick");
    EXPECT_EQ(global("calls"), LuaValue(1));
    EXPECT_THROW(lua().callFunction("bad"), Diluculum::LuaRunTimeError);
    // Calling a global that does not exist is a run-time error like one raised inside a function,
    // so callers need to handle one exception type for both.
    EXPECT_THROW(lua().callFunction("missing"), Diluculum::LuaRunTimeError);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(LuaWithModel, QueuedChangesReachLuaModelChangeOnlyAtTheNextFlush)
{
    const int a = fStore->create("A", 0);
    const int b = fStore->create("B", 0);
    run("cpp:onChangeHook('A', 7, false); cpp:onChangeHook('B', 9, false)");
    fStore->setFloat(a, 1);
    fStore->setFloat(b, 1);
    fStore->setFloat(a, 2);
    EXPECT_TRUE(changes().empty());
    // Three writes give two notifications: the second write to A finds its change already queued
    // and adds nothing.
    EXPECT_EQ(lua().sendNotifications(0, 0), 2);
    std::vector<double> got = changes();
    // Sorting keeps the test from relying on the order in which the two hooks are delivered.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<double>{7, 9}));
    EXPECT_EQ(lua().sendNotifications(0, 0), 0);
    EXPECT_EQ(lua().sendCustomNotifications(), 0);
}

// A batch looks luaModelChange up for every change and leaves the stack as it found it, however high, with a
// change delivered inside the batch from a native call's frame.
TEST_F(LuaWithModel, ABatchLooksTheHandlerUpPerChangeAtAnyStackHeight)
{
    const int a = fStore->create("A", 0);
    const int b = fStore->create("B", 0);
    const int c = fStore->create("C", 0);
    // C alone is hooked with true, so the write to it from inside firstHandler reaches Lua at
    // once, nested in the running batch. The counter writes gives C a new value in each round,
    // first 1 and then 2.
    run("cpp:onChangeHook('A', 1, false); cpp:onChangeHook('B', 2, false); cpp:onChangeHook('C', 3, true)\n"
        "writes = 0\n"
        "function firstHandler(id)\n"
        "  changes[#changes + 1] = id\n"
        "  if id == 1 then\n"
        "    luaModelChange = function(id) changes[#changes + 1] = id * 10 end\n"
        "    writes = writes + 1\n"
        "    cpp:proc('set', " +
        std::to_string(c) +
        ", writes)\n"
        "  end\n"
        "end");
    lua_State* L = lua().getLuaState().getState();
    for (const int height : {0, 1000}) {
        run("changes = {}; luaModelChange = firstHandler");
        // Native code has to reserve stack room before pushing this many values; Lua guarantees
        // only a small number of free slots.
        ASSERT_TRUE(lua_checkstack(L, height + 10));
        for (int k = 0; k < height; ++k)
            lua_pushinteger(L, k);
        // The values are 1 in the first round and 1001 in the second, so each round really changes
        // A and B.
        fStore->setFloat(a, float(height + 1));
        fStore->setFloat(b, float(height + 1));
        // The nested change of C is not part of the count: only the queued A and B are.
        EXPECT_EQ(lua().sendNotifications(0, 0), 2);
        EXPECT_EQ(lua_gettop(L), height);
        if (height > 0) {
            EXPECT_EQ(lua_tointeger(L, -1), height - 1);
        }
        lua_settop(L, 0);
        // firstHandler adds 1 and replaces luaModelChange, the nested change of C then gives 3 *
        // 10 = 30, and B gives 2 * 10 = 20. A handler looked up once per batch would have added 2
        // for B.
        EXPECT_EQ(changes(), (std::vector<double>{1, 30, 20})) << "stack height " << height;
    }
}

TEST_F(LuaWithModel, DirectChangesReachLuaOnlyInsideAGuardedCallOnTheOwnerThread)
{
    const int a = fStore->create("A", 0);
    run("cpp:onChangeHook('A', 5, true)");
    DravelTest::cTraceCapture capture;
    QIM::verboseTracing(true, false);
    fStore->setFloat(a, 1);                              // owner thread, no guarded call
    // The join ends the other thread's write before tracing is switched off and the results are
    // read.
    std::thread([&] { fStore->setFloat(a, 2); }).join(); // another thread
    QIM::verboseTracing(false, false);
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(capture.linesContaining("was blocked: 5").size(), 2u);

    run("cpp:proc('set', " + std::to_string(a) + ", 3)"); // the owner writes inside the script's call
    // A single 5 also shows that the two blocked changes were dropped and not kept for a later
    // delivery.
    EXPECT_EQ(changes(), std::vector<double>{5});
}

TEST_F(LuaWithModel, SendNotificationsRunsTheModelSyncBeforeDelivering)
{
    const int a = fStore->create("a", 0);
    const int b = fStore->create("b", 0);
    const int spec = fStore->create("spec", 1);
    char text[64];
    // Operands are hexadecimal, hence %x for the ids, and the blank after the last one is required
    // by the spec syntax. The relation copies a to b.
    std::snprintf(text, sizeof text, "I c %x %x ", a, b);
    fStore->setData(spec, text, -1);
    run("cpp:createRelationSpecParam(" + std::to_string(spec) + "); cpp:onChangeHook('b', 8, false)");
    fStore->setFloat(a, 0.25f);
    // Only a was written by hand. The sync inside this call writes b, whose hook then goes out in
    // the same flush; delivering first would have returned 0.
    EXPECT_EQ(lua().sendNotifications(0, 0), 1);
    EXPECT_EQ(fStore->getFloat(b), 0.25f);
    EXPECT_EQ(changes(), std::vector<double>{8});
}

TEST_F(LuaWithModel, ALuaErrorInLuaModelChangeGoesThroughLuaErrorFunc)
{
    const int a = fStore->create("A", 0);
    run("cpp:onChangeHook('A', 1, false); function luaModelChange(id) error('hook ' .. id) end");
    fStore->setFloat(a, 1);
    try {
        lua().sendNotifications(0, 0);
        ADD_FAILURE();
    } catch (const Diluculum::LuaError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("handled: [string ", 0), 0u) << text;
        // ": hook 1" is eight characters long, so this compares the end of the message, with the
        // id passed to the handler, and leaves the chunk position open.
        EXPECT_EQ(text.substr(text.size() - 8), ": hook 1") << text;
    }
    EXPECT_EQ(lua().getNotificationGuard()->depth(), 0);
}

TEST_F(LuaWithModel, HooksOnTheCustomHandleAreDeliveredByTheCustomFlush)
{
    fLua = connect(true);
    const int a = fStore->create("A", 0);
    fStore->setFloat(fStore->create("A.AudioToGui", 0), 1);
    run("cpp:onChangeHook('A', 4, false)");
    fStore->setFloat(a, 1);
    // The plain flush must find nothing, or the same change could be delivered twice, once by each
    // of the two flushes.
    EXPECT_EQ(lua().sendNotifications(0, 0), 0);
    EXPECT_EQ(lua().sendCustomNotifications(), 1);
    EXPECT_EQ(changes(), std::vector<double>{4});
}

TEST_F(LuaWithModel, TheMainHandleHolds20000Registrations)
{
    fStore->create("A", 0);
    // All registrations watch the same parameter with different ids, so the limit applies to the
    // handle as a whole and not to distinct parameters. The next one has to fail with an error and
    // not displace an older one.
    run("for i = 1, 20000 do cpp:onChangeHook('A', i, false) end");
    EXPECT_EQ(error("cpp:onChangeHook('A', 0, false)"),
              "Error found when calling 'onChangeHook': c.fNotificationItemsFree.empty()  (you need to set a higher "
              "MaxListeners for this observer)");
}

} // namespace
