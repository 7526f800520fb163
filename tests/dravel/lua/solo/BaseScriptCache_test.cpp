// The text of the base script is kept for the whole process, so this runs in its own program.

#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/FolderGlobals.h"

#include <gtest/gtest.h>

namespace {

// The three connects depend on their order: the failing one has to come before a successful read
// fills the cache.
TEST(BaseScriptCache, ReadOnceFromAppBeforeLuasystemAndRetriedAfterAFailedRead)
{
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    auto store = ModelStore_createInstance(16);
    auto connect = [&] { return LuaWithModel_createInstance(store, globals, nullptr, false, true); };

    // Neither folder holds the script yet. That the next connect succeeds shows that the failure
    // was not cached.
    EXPECT_ANY_THROW(connect());

    // Both folders define the same global, so its value tells which script ran.
    globals->saveTextResource("luasystem", "BaseSystem.lua", false, "from = 'luasystem'", false);
    globals->saveTextResource("app", "BaseSystem.lua", false, "from = 'app v1'", false);
    EXPECT_EQ(connect()->getLuaState().getGlobal("from"), Diluculum::LuaValue("app v1"));

    // The new connection must still run the cached 'app v1', although the stored text has changed.
    globals->saveTextResource("app", "BaseSystem.lua", false, "from = 'app v2'", false);
    EXPECT_EQ(connect()->getLuaState().getGlobal("from"), Diluculum::LuaValue("app v1"));
}

} // namespace
