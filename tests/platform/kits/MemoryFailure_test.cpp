// Native functions called while Lua runs out of memory: every refused allocation becomes a Lua error, and the
// C++ objects alive in the native frames at that moment are destroyed all the same.

#include "platform/kits/Diluculum/LuaClass.h"
#include "platform/kits/Diluculum/ProtectedCall.h"
#include "platform/kits/marshal/Marshal.h"
#include "tests/support/luakit/FailingLuaAllocator.h"

#include <string>

#include <gtest/gtest.h>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

int gAlive = 0;

struct cCounted
{
    cCounted() { ++gAlive; }
    ~cCounted() { --gAlive; }
    cCounted(const cCounted&) = delete;
    cCounted& operator=(const cCounted&) = delete;
    // Heap memory that the leak check reports when a destructor is skipped.
    std::string fPayload = std::string(100, 'p');
};

// Builds its results while C++ objects are alive.
int buildBody(lua_State* L)
{
    cCounted counted;
    const LuaValueList results = {
        LuaValue(std::string(50, 's')),
        LuaValue(LuaValueMap{{LuaValue(1), LuaValue("a")},
                             {LuaValue("k"), LuaValue(LuaValueMap{{LuaValue(true), LuaValue("deep")}})}}),
    };
    Diluculum::Impl::PushLuaValues(L, results.data(), results.size(), "too many");
    return static_cast<int>(results.size());
}

class cEcho
{
public:
    virtual ~cEcho() = default;
    LuaValueList echo(const LuaValueList& params)
    {
        cCounted counted;
        return params;
    }
};

} // namespace

#define ECHO_METHODS(M, C) M(C, echo)
DILUCULUM_CLASS(cEcho, ECHO_METHODS)

TEST(MemoryFailure, NativeFunctionsLeaveNothingBehind)
{
    DravelTest::cFailingLuaAllocator allocator;
    lua_State* L = lua_newstate(&DravelTest::cFailingLuaAllocator::allocate, &allocator);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    Marshal::open(L);
    lua_register(L, "build", Diluculum::NativeFunction<&buildBody>);
    Diluculum_Register_Class__cEcho(L, "cEcho");
    cEcho echo;
    Diluculum_Push_Object__cEcho(L, &echo, false);
    lua_setglobal(L, "obj");

    const int runsOutOfMemory = DravelTest::runUntilMemorySuffices(L, allocator, R"(
        local s, t = build()
        assert(t.k[true] == 'deep')
        local a, b = obj:echo('some text longer than a few bytes', {1, {2, 'two'}, k = 'v'}, function() end)
        assert(b[2][2] == 'two')
        local encoded = marshal.encode({1, {2, 'x'}, s = 'y'})
        assert(marshal.decode(encoded).s == 'y')
        assert(marshal.clone({1, {2, 'x'}, s = 'y'})[2][2] == 'x')
        local made = cEcho.new()
        made:echo('z')
        made:delete()
    )");
    lua_close(L);
    EXPECT_GT(runsOutOfMemory, 50);
    EXPECT_EQ(gAlive, 0);
    EXPECT_FALSE(DravelTest::heapLeaked());
}

// The stack a protected call leaves, and what a failure inside it gives the caller.
TEST(MemoryFailure, ProtectedPushingKeepsTheStackAndReportsTheKind)
{
    DravelTest::cFailingLuaAllocator allocator;
    lua_State* L = lua_newstate(&DravelTest::cFailingLuaAllocator::allocate, &allocator);
    ASSERT_NE(L, nullptr);
    lua_pushnumber(L, 1);
    const LuaValue text(std::string(100, 't'));
    allocator.allow(0);
    EXPECT_THROW(Diluculum::Impl::PushLuaValue(L, text), Diluculum::LuaMemoryError);
    allocator.unlimited();
    EXPECT_EQ(lua_gettop(L), 1);
    Diluculum::Impl::PushLuaValue(L, text);
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(std::string(lua_tostring(L, 2)), text.asString());
    lua_close(L);
}
