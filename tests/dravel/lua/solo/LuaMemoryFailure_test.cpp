// The bridge's native functions called while Lua runs out of memory: nothing they hold leaks and every profiler
// scope they open is closed. Its own program, since it switches the process-wide profiler on.

#include "dravel/lua/SQLAccess.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/profiler/MicroProfile.h"
#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/luakit/FailingLuaAllocator.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

using DravelTest::cFailingLuaAllocator;
using DravelTest::runUntilMemorySuffices;

// Returns the first scope with this name, or nullptr if there is none. The pointer leads into the
// snapshot, so the snapshot has to outlive it.
const cMicroProfileScopeStats* profiledScope(const cMicroProfileSnapshot& snapshot, const std::string& name)
{
    for (const cMicroProfileScopeStats& scope : snapshot.fScopes)
        if (scope.fName == name)
            return &scope;
    return nullptr;
}

// The inner block closes the Lua state and releases the globals before the profiler counts and the
// heap are checked, so that only what the SQL functions left behind can show up.
TEST(LuaMemoryFailure, SQLFunctionsLeaveNothingBehindAndCloseTheirProfilerScope)
{
    // Switched on before the first SQL call, since the checks at the end need recorded scopes.
    QIMMicroprofile::gEnabled.store(true);
    {
        auto globals = std::make_shared<DravelTest::cFolderGlobals>();
        DravelTest::cGlobalsRegistration registration(globals);
        // Lua keeps the address of this object for all its allocations, so it is declared before
        // the state and has to live until lua_close has returned.
        cFailingLuaAllocator allocator;
        lua_State* L = lua_newstate(&cFailingLuaAllocator::allocate, &allocator);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        QIM::SQL::registerSQLFunctions(L);
        // The database is filled while memory is still plentiful. Row 2 gets a null in data, which
        // the script below expects to read as an empty string.
        ASSERT_EQ(0, luaL_dostring(L, "assert(createSQLDatabase('user', 'Data/test.db', 'db', [[create table t(id, "
                                      "name, data); insert into t values (1, 'first name', x'00ff');"
                                      "insert into t values (2, 'second name', null);]]))"));

        EXPECT_GT(runUntilMemorySuffices(L, allocator, R"(
            local rows, count = executeSQLStatement('db', 'select id, name, data from t order by id')
            assert(count == 2 and rows[1].name == 'first name' and rows[2].data == '')
            executeSQLStatement('db', "update t set name = 'changed name' where id = 1")
            assert(connectToSQLDatabase('user', 'Data/test.db', 7))
            disconnectSQLDatabase(7)
        )"),
                  5);
        lua_close(L);
    }
    const cMicroProfileSnapshot snapshot = MicroProfileGetSnapshot();
    const cMicroProfileScopeStats* scope = profiledScope(snapshot, "executeStatement");
    ASSERT_NE(scope, nullptr);
    // Equal counts would also hold for 0 and 0, so the scope must first have been entered more
    // than five times. Equality then shows that calls cut short by a memory error left it as well.
    EXPECT_GT(scope->fEnters, 5u);
    EXPECT_EQ(scope->fEnters, scope->fLeaves);
    EXPECT_FALSE(DravelTest::heapLeaked());
}

// Adds nothing to the fixture but gives these tests a suite name of their own.
class LuaMemoryFailureOfMethods : public DravelTest::cLuaConnectionTest
{};

TEST_F(LuaMemoryFailureOfMethods, MethodsAndGlobalFunctionsLeaveNothingBehind)
{
    // The hex text stands for three bytes, 0, 255 and 16, which the script compares with
    // '\0\255\16'.
    fStore->setData(fStore->create("raw", 1), "00FF10", -1);
    const int text = fStore->create("text", 1);
    const int hooked = fStore->create("hooked", 0);
    fStore->create("a", 0);
    fStore->create("b", 0);
    // Both parameters join the same set, so the script can expect 'b' as its second entry. The
    // hook on 'hooked' is what makes the script's changes table grow.
    run("cpp:createMeta('a', 'Set_S', true) cpp:createMeta('b', 'Set_S', true)"
        "cpp:onChangeHook('hooked', 7, true)");
    fGlobals->saveTextResource("user", "Data/a.txt", false, "the content of a", false);

    {
        // Open as while a script runs, so that the direct hook reaches luaModelChange.
        cGuardedCall guarded(*lua().getNotificationGuard());
        // Takes over the allocations of a state that already exists. As a local of this block it
        // is gone before the connection is closed below.
        cFailingLuaAllocator allocator(lua().getLuaState().getState());
        // Each raw string ends at its first parenthesis followed by a quote, so the opening
        // parenthesis of fastModelSet stays in the script and the id follows it: with id 2 Lua
        // sees fastModelSet(2, 'a text ...'). The hook check compares with the count taken just
        // before and writes the old value plus 1, so it does not depend on changes made by an
        // earlier run.
        EXPECT_GT(runUntilMemorySuffices(lua().getLuaState().getState(), allocator,
                                         R"(
            cpp:create('made', {1, {2, 'x'}})
            cpp:getParamSet('Set_S', true)
            assert(_getParamSetReturn[2] == 'b')
            cpp:getFlatFileList('user', 'txt')
            assert(_getFlatFileListReturn[1] == 'a.txt')
            assert(cpp:getRawDataState('raw') == '\0\255\16')
            assert(select(1, cpp:proc('echo', 'an argument text', {k = 'v'})) == 'result of echo')
            assert(cpp:getTextResource('user', 'Data/a.txt', false) == 'the content of a')
            cpp:saveTableResource('user', 'Data/t.lua', false, '{1, 2}')
            fastModelSet()" + std::to_string(text) +
                                             R"(, 'a text longer than the small-string buffer')
            assert(fastModelGet()" + std::to_string(text) +
                                             R"() == 'a text longer than the small-string buffer')
            local before = #changes
            fastModelSet()" + std::to_string(hooked) +
                                             R"(, fastModelGet()" + std::to_string(hooked) + R"() + 1)
            assert(#changes == before + 1)
            assert(toHexString(255) == 'FF')
            assert(marshal.clone({1, {2}})[2][1] == 2)
        )"),
                  20);
    }
    // The connection is released first, so that memory it still owns is not taken for a leak.
    fLua.reset();
    EXPECT_FALSE(DravelTest::heapLeaked());
}

} // namespace
