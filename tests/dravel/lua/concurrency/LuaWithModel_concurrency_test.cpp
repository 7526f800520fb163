// Lua states on several threads: tracing, call stacks and profiling at once, and direct changes from another thread
// kept out of Lua.

#include "dravel/lua/LuaCallstack.h"
#include "dravel/lua/LuaDebugHooks.h"
#include "dravel/lua/LuaTraceIndents.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two Lua states on two threads at once: connections come and go (their trace indentation entries with them),
// call stacks are recorded and written, and every raised error is traced.
TEST(LuaWithModelConcurrency, TwoStatesTraceAndRecordCallStacksAtOnce)
{
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    globals->saveTextResource("luasystem", "BaseSystem.lua", false, "function luaModelChange(id) end", false);
    DravelTest::cTraceCapture capture;
    QIM::verboseTracing(true, false);

    constexpr int kRounds = 30;
    auto work = [&](int thread) {
        auto store = ModelStore_createInstance(64);
        const int id = store->create("A", 0);
        for (int round = 0; round < kRounds; ++round) {
            auto lua = LuaWithModel_createInstance(store, globals, nullptr, false, true);
            lua_State* L = lua->getLuaState().getState();
            getLuaTraceIndent(L) += " ";
            tLuaCallstack& stack = getLuaCallstack(L);
            stack.push_back({round, "thread" + std::to_string(thread), round, nullptr});
            lua->doString("cpp:onChangeHook('A', 1, true); pcall(cpp.luaThrow, cpp, 'stop'); "
                          "pcall(cpp.getName, cpp, 99)",
                          "", false, "");
            store->setFloat(id, static_cast<float>(round));
            lua->sendNotifications(0, 0);
            stack.pop_back();
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    first.join();
    second.join();
    QIM::verboseTracing(false, false);
    EXPECT_GE(capture.linesContaining("Lua Callstack 0: thread1").size(), 1u);
    EXPECT_GE(capture.linesContaining("Lua Callstack 0: thread2").size(), 1u);
}

// Two states profile and trace their calls at once; each report holds its own state's calls only.
TEST(LuaWithModelConcurrency, TwoStatesProfileAtOnce)
{
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    globals->saveTextResource("luasystem", "BaseSystem.lua", false, "", false);

    constexpr int kRounds = 20;
    std::atomic<int> good{0};
    auto work = [&](int thread) {
        auto store = ModelStore_createInstance(16);
        for (int round = 0; round < kRounds; ++round) {
            auto lua = LuaWithModel_createInstance(store, globals, nullptr, false, true);
            const std::string name = "f" + std::to_string(thread);
            lua->doString("function " + name + "(n) local s = 0 for i = 1, n do s = s + i end return s end\n" +
                              "cpp:luaDebugHookEnable(3, true) cpp:luaDebugHookEnable(1, true) " + name + "(30)",
                          "", false, "");
            const std::string report = QIM::buildLuaProfileReport(lua->getLuaState().getState());
            if (report.find("\n" + name + "_1\t1\t") != std::string::npos &&
                report.find(thread == 1 ? "\nf2_" : "\nf1_") == std::string::npos)
                ++good;
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    first.join();
    second.join();
    EXPECT_EQ(good.load(), 2 * kRounds);
}

// Writes on another thread reach a direct hook while the owner is inside guarded calls: every one is dropped.
TEST(LuaWithModelConcurrency, DirectChangesFromAnotherThreadNeverEnterLua)
{
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    // The base script is cached for the process, so other tests of this executable may have set it: the
    // hook is defined here.
    globals->saveTextResource("luasystem", "BaseSystem.lua", false, "", false);
    auto store = ModelStore_createInstance(64);
    const int id = store->create("A", 0);
    auto lua = LuaWithModel_createInstance(store, globals, nullptr, false, true);
    lua->doString("calls = 0; function luaModelChange(id) calls = calls + 1 end cpp:onChangeHook('A', 1, true)", "",
                  false, "");

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            store->setFloat(id, static_cast<float>(i));
    });
    for (int i = 0; i < 200; ++i) {
        lua->doString("local x = 0; for i = 1, 100 do x = x + i end", "", false, "");
        lua->sendNotifications(0, 0);
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(lua->getLuaState().getGlobal("calls"), Diluculum::LuaValue(0));
}

} // namespace
