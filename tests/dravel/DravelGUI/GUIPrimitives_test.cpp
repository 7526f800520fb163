#include "dravel/DravelGUI/GUIPrimitives.h"

#include "platform/kits/Diluculum/LuaHeaders.h"
#include "tests/support/luakit/FailingLuaAllocator.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

class GUIPrimitivesTest : public ::testing::Test
{
protected:
    void SetUp() override { luaL_openlibs(L.get()); }
    void run(const char* script) { ASSERT_EQ(luaL_dostring(L.get(), script), 0) << lua_tostring(L.get(), -1); }
    // The error text of reading, or "" when it reads; the stack must be as it was either way.
    std::string read()
    {
        lua_pushinteger(L.get(), 77); // something on the stack that must stay
        const int top = lua_gettop(L.get());
        std::string error;
        try {
            DrawSpec::GetGUIPrimitives(L.get(), count, floats, strings);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(lua_gettop(L.get()), top);
        EXPECT_EQ(lua_tointeger(L.get(), -1), 77);
        lua_pop(L.get(), 1);
        return error;
    }

    std::unique_ptr<lua_State, void (*)(lua_State*)> L{luaL_newstate(), lua_close};
    int count = -9;
    std::vector<float> floats;
    std::vector<std::string> strings;
};

// Reading asks Lua for memory only inside protected calls: a number element is written without making a Lua
// string, and names that cost memory fail the reading instead of ending the process through Lua's panic.
TEST_F(GUIPrimitivesTest, WithoutLuaMemoryTheReadingNeverReachesLuasPanic)
{
    // Once, so that the protected calls' own machinery exists.
    EXPECT_EQ(read(), "draw() missing GUIPrimitivesN!");
    lua_gc(L.get(), LUA_GCCOLLECT, 0);
    {
        DravelTest::cFailingLuaAllocator allocator(L.get());
        allocator.allow(0);
        EXPECT_EQ(read(), "not enough memory");
        EXPECT_TRUE(allocator.refused());
    }
    run("GUIPrimitivesN = 1; GUIPrimitives = {5}; GUIStringPrimitivesN = 2; GUIStringPrimitives = {0.1, 3}");
    {
        DravelTest::cFailingLuaAllocator allocator(L.get());
        allocator.allow(0);
        EXPECT_EQ(read(), "");
        EXPECT_FALSE(allocator.refused());
    }
    EXPECT_EQ(floats[0], 5.0f);
    EXPECT_EQ(strings[0], "0.1");
    EXPECT_EQ(strings[1], "3");
}

TEST_F(GUIPrimitivesTest, ReadsCountsListsAndPadding)
{
    run("GUIPrimitivesN = 4.9; GUIPrimitives = {1002, 'x', 3.5, true, 99}; "
        "GUIStringPrimitivesN = 3; GUIStringPrimitives = {'caf\\195\\169', 12.5, {}}");
    ASSERT_EQ(read(), "");
    EXPECT_EQ(count, 4);
    ASSERT_EQ(floats.size(), 24u);
    EXPECT_EQ(floats[0], 1002.0f);
    EXPECT_EQ(floats[1], 0.0f); // not a number
    EXPECT_EQ(floats[2], 3.5f);
    EXPECT_EQ(floats[3], 0.0f);
    for (size_t k = 4; k < floats.size(); ++k)
        EXPECT_EQ(floats[k], 0.0f) << "element 5 lies beyond the count; then the padding";
    ASSERT_EQ(strings.size(), 23u);
    EXPECT_EQ(strings[0], "caf\xC3\xA9");
    EXPECT_EQ(strings[1], "12.5");
    EXPECT_EQ(strings[2], "");
    EXPECT_EQ(strings[22], "");
    // The number element itself stays a number.
    run("assert(type(GUIStringPrimitives[2]) == 'number')");
}

TEST_F(GUIPrimitivesTest, ReplacesWhatTheListsHeldAndReadsMissingElementsAsZero)
{
    floats.assign(100, 5.0f);
    strings.assign(100, "old");
    run("GUIPrimitivesN = 3; GUIPrimitives = {}; GUIStringPrimitivesN = 0; GUIStringPrimitives = {'unread'}");
    ASSERT_EQ(read(), "");
    EXPECT_EQ(floats, std::vector<float>(23, 0.0f));
    EXPECT_EQ(strings, std::vector<std::string>(20));
}

TEST_F(GUIPrimitivesTest, EachMissingOrMistypedGlobalHasItsError)
{
    const struct
    {
        const char* script;
        const char* error;
    } kCases[] = {
        {"GUIPrimitives = {}; GUIStringPrimitivesN = 0; GUIStringPrimitives = {}", "draw() missing GUIPrimitivesN!"},
        {"GUIPrimitivesN = '3'", "draw() missing GUIPrimitivesN!"},
        {"GUIPrimitivesN = 3; GUIPrimitives = nil", "draw() missing GUIPrimitives!"},
        {"GUIPrimitives = 'list'", "draw() missing GUIPrimitives!"},
        {"GUIPrimitives = {}; GUIStringPrimitivesN = nil", "draw() missing GUIStringPrimitivesN!"},
        {"GUIStringPrimitivesN = 1; GUIStringPrimitives = 5", "draw() missing GUIStringPrimitives!"},
        {"GUIStringPrimitives = {}", ""},
    };
    // Each step mends nothing but the global of its own line, so the errors come in the reading order.
    for (const auto& c : kCases) {
        run(c.script);
        EXPECT_EQ(read(), c.error) << c.script;
    }
}

TEST_F(GUIPrimitivesTest, MetamethodsOfTheGlobalsAreNotRun)
{
    run("setmetatable(_G, {__index = function(t, k) error('looked up ' .. k) end})");
    EXPECT_EQ(read(), "draw() missing GUIPrimitivesN!");
}

TEST_F(GUIPrimitivesTest, NonFiniteAndNegativeCounts)
{
    run("GUIPrimitivesN = 0/0; GUIPrimitives = {1}; GUIStringPrimitivesN = -5; GUIStringPrimitives = {'a'}");
    ASSERT_EQ(read(), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(floats.size(), 20u);
    EXPECT_EQ(strings.size(), 20u);
    run("GUIPrimitivesN = -7");
    ASSERT_EQ(read(), "");
    EXPECT_EQ(count, -7);
    EXPECT_EQ(floats.size(), 20u);
}

} // namespace
