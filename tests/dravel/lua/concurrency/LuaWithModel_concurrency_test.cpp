#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/lua/LuaCallstack.h"
#include "dravel/lua/LuaTraceIndents.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/TraceCapture.h"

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

// Writes on another thread reach a direct hook while the owner is inside guarded calls: every one is dropped.
TEST(LuaWithModelConcurrency, DirectChangesFromAnotherThreadNeverEnterLua)
{
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    globals->saveTextResource("luasystem", "BaseSystem.lua", false,
                              "calls = 0; function luaModelChange(id) calls = calls + 1 end", false);
    auto store = ModelStore_createInstance(64);
    const int id = store->create("A", 0);
    auto lua = LuaWithModel_createInstance(store, globals, nullptr, false, true);
    lua->doString("cpp:onChangeHook('A', 1, true)", "", false, "");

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
