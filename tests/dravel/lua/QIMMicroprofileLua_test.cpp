/*
 * Runs a short script in a bare Lua state and checks, through the statistics of the group "lua",
 * that scopes are recorded only after the script has switched the profiler on.
 */
#include "dravel/lua/QIMMicroprofileLua.h"

#include "platform/common/QIMMicroprofile.h"
#include "tests/support/MicroprofileTest.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

class Microprofile : public DravelTest::cMicroprofileTest
{};

TEST_F(Microprofile, LuaFunctionsSwitchOnAndMarkScopesOfTheGroupLua)
{
    lua_State* L = luaL_newstate();
    QIMMicroprofile::registerWithLua(L);
    const char* script = "microprofileEnter('update') microprofileLeave()\n" // off: nothing recorded
                         "microprofileEnable()\n"
                         "microprofileEnter('update') microprofileLeave()\n"
                         "microprofileEnter(42) microprofileLeave()\n"
                         "microprofileEnter() microprofileLeave()\n";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    lua_close(L);
    EXPECT_TRUE(QIMMicroprofile::gEnabled);
    // The script enters 'update' twice, but the first time precedes microprofileEnable(), so one
    // enter counts. The number 42 is recorded under its text.
    EXPECT_EQ(statsOf("lua", "update").fEnters, 1u);
    EXPECT_EQ(statsOf("lua", "update").fLeaves, 1u);
    EXPECT_EQ(statsOf("lua", "42").fLeaves, 1u);
}

} // namespace
