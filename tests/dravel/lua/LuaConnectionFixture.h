#pragma once
// A connection on a fresh store and folder globals, with a recording owner. Every connection of a test program
// runs the same base script (the process keeps the first one it reads): it records what it saw and defines the
// two functions the bridge calls.

#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {

inline constexpr const char* kTestBaseScript = R"(
cpp:flushModelSync()
seenByBase = { marshal = type(marshal), fastModelGet = type(fastModelGet), toHexString = type(toHexString),
               executeSQLStatement = type(executeSQLStatement), cpp = type(cpp),
               firstName = cpp:getName(0), source = debug.getinfo(1, "S").source }
changes = {}
function luaModelChange(userId) changes[#changes + 1] = userId end
function luaErrorFunc(message) return "handled: " .. tostring(message) end
)";

// Records every proc call; "fail" throws, "set" writes args[2] := args[3] into the store.
class cRecordingOwner : public iHardCodedLuaListener
{
public:
    void proc(const std::string& name, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) override
    {
        fCalls.emplace_back(name, args);
        if (name == "fail")
            throw std::runtime_error("owner failed");
        if (name == "set")
            fStore->setFloat(static_cast<int>(args.at(1).asNumber()), static_cast<float>(args.at(2).asNumber()));
        results.push_back("result of " + name);
        results.push_back(static_cast<int>(args.size()));
    }

    std::shared_ptr<Model::iStore> fStore;
    std::vector<std::pair<std::string, Diluculum::LuaValueList>> fCalls;
};

class cLuaConnectionTest : public ::testing::Test
{
protected:
    cLuaConnectionTest()
    {
        fGlobals->saveTextResource("luasystem", "BaseSystem.lua", false, kTestBaseScript, false);
        fOwner.fStore = fStore;
    }

    std::shared_ptr<iLuaWithModel> connect(bool withCustomObserver = false, bool withOwner = true)
    {
        return LuaWithModel_createInstance(fStore, fGlobals, withOwner ? &fOwner : nullptr, withCustomObserver, true);
    }
    iLuaWithModel& lua()
    {
        if (!fLua)
            fLua = connect();
        return *fLua;
    }
    Diluculum::LuaValueList run(const std::string& code) { return lua().doString(code, "", false, ""); }
    Diluculum::LuaValue global(const std::string& name) { return lua().getLuaState().getGlobal(name); }
    // The message of the Lua error that code raises.
    std::string error(const std::string& code)
    {
        const Diluculum::LuaValueList r = run("return pcall(function() " + code + " end)");
        EXPECT_FALSE(r.at(0).asBoolean()) << code;
        return r.size() > 1 && r[1].type() == LUA_TSTRING ? r[1].asString() : "(no message)";
    }
    std::vector<double> changes()
    {
        std::vector<double> out;
        const Diluculum::LuaValue all = global("changes");
        for (const auto& [key, value] : all.asTable())
            out.push_back(value.asNumber());
        return out;
    }

    std::shared_ptr<cFolderGlobals> fGlobals = std::make_shared<cFolderGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    std::shared_ptr<Model::iStore> fStore = ModelStore_createInstance(256);
    cRecordingOwner fOwner;
    std::shared_ptr<iLuaWithModel> fLua;
};

} // namespace DravelTest
