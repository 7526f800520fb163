/*
 * Runs the SQL functions offered to scripts against real database files in a test folder. The
 * fixture registers the globals, adds the functions to a fresh Lua state and creates the database
 * 'db' with two rows in t, so each fixture test starts from ids 1 and 2. Connections live in the
 * globals under their names, where scripts and test code find the same ones. A select returns a
 * table and a row count, other statements only a change count, and failures arrive as Lua errors.
 */
#include "dravel/lua/SQLAccess.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

class SQLAccess : public ::testing::Test
{
protected:
    SQLAccess()
    {
        QIM::SQL::registerSQLFunctions(fLua.getState());
        // The assert turns a false result into a Lua error, so no test goes on without its
        // database.
        run("assert(createSQLDatabase('user', 'Data/test.db', 'db', [[create table t(id, name);"
            "insert into t values (1, 'a'); insert into t values (2, 'b');]]))");
    }

    LuaValueList run(const std::string& code) { return fLua.doString(code); }
    // The message of the Lua error that code raises.
    std::string error(const std::string& code)
    {
        // pcall hands the error back as a second result, so the message can be read as a value;
        // its first result must be false, or the code did not fail.
        const LuaValueList r = run("return pcall(function() " + code + " end)");
        EXPECT_FALSE(r.at(0).asBoolean()) << code;
        return r.at(1).type() == LUA_TSTRING ? r.at(1).asString() : "(not a string)";
    }

    // Members are built in this order and destroyed in reverse: the globals exist before their
    // registration, and the Lua state goes away before both.
    std::shared_ptr<DravelTest::cFolderGlobals> fGlobals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration fRegistration{fGlobals};
    Diluculum::LuaState fLua;
};

LuaValueMap row(std::initializer_list<std::pair<const LuaValue, LuaValue>> fields)
{
    return LuaValueMap(fields);
}

TEST_F(SQLAccess, SelectGivesRowsByFirstColumnAndTheCount)
{
    struct Case
    {
        const char* sql;
        LuaValueMap rows;
        int count;
    };
    // The first column becomes the key and the others the fields, so a single column gives empty
    // rows. Two rows with the key 'k' leave one entry, the later one, while the count is still 2.
    // Zero bytes inside blobs and text must not cut them short.
    const Case cases[] = {
        {"select id, name from t order by id", {{1, row({{"name", "a"}})}, {2, row({{"name", "b"}})}}, 2},
        {"SELECT name from t", {{"a", row({})}, {"b", row({})}}, 2},
        {"Select 'k', name from t order by id", {{"k", row({{"name", "b"}})}}, 2},
        {"select null, null as n, 1.5 as f, x'610062' as blob, 'x' || char(0) || 'y' as text",
         {{"", row({{"n", ""}, {"f", 1.5}, {"blob", std::string("a\0b", 3)}, {"text", std::string("x\0y", 3)}})}},
         1},
        {"select id from t where id > 5", {}, 0},
        {"select 9007199254740993 - 2", {{9007199254740991.0, row({})}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const LuaValueList r = run(std::string("return executeSQLStatement('db', \"") + c.sql + "\")");
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(LuaValue(c.rows), r[0]);
        EXPECT_EQ(LuaValue(c.count), r[1]);
    }
}

TEST_F(SQLAccess, OtherStatementsGiveTheChangeCount)
{
    struct Case
    {
        const char* sql;
        int changes;
    };
    // The rows run in order on one table. After the insert there are four rows, so the update
    // changes three. The double delete removes one row and then two, and reports only the last
    // statement's 2. Texts that do not begin with select, even for a leading blank, take the path
    // that returns a change count alone.
    const Case cases[] = {
        {"insert into t values (3, 'c'), (4, 'd')", 2},
        {"update t set name = 'z' where id > 1", 3},
        {"create table u(x)", 0}, // right after a change of three rows
        {"delete from t where id = 1; delete from t where id > 2", 2},
        {" select * from t", 0},
        {"with q as (select 1) select * from q", 0},
        {"selec", -1},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // The -1 is a marker of this table for a statement that must raise an error; the function
        // itself does not return it.
        if (c.changes < 0) {
            EXPECT_NE(std::string::npos, error(std::string("executeSQLStatement('db', [[") + c.sql + "]])")
                                             .find("executeSQLStatement exception: near \"selec\": syntax error"));
            continue;
        }
        EXPECT_EQ((LuaValueList{c.changes}), run(std::string("return executeSQLStatement('db', [[") + c.sql + "]])"));
    }
    // Only id 2 is left after the deletes above, so the count is 1.
    EXPECT_EQ(LuaValue(1), run("local t, n = executeSQLStatement('db', 'select * from t') return n")[0]);
}

TEST_F(SQLAccess, CreateConnectAndDisconnectByName)
{
    EXPECT_EQ((LuaValueList{true}), run("return createSQLDatabase('user', 'e.db', 'e', '')"));
    // The file already exists, so creating it again gives false, even under a new name. Faulty SQL
    // in the next call also gives false and no Lua error.
    EXPECT_EQ((LuaValueList{false}), run("return createSQLDatabase('user', 'e.db', 'e2', 'create table x(y)')"));
    EXPECT_EQ((LuaValueList{false}), run("return createSQLDatabase('user', 'bad.db', 'bad', 'nonsense')"));
    EXPECT_EQ((LuaValueList{true}), run("return connectToSQLDatabase('user', 'Data/test.db', 'e')"));
    // Connecting under a name already in use reported true, yet 'e' still refers to its first file
    // and was not switched to the other database.
    EXPECT_EQ(fGlobals->getDatabase("e")->getFilename(), (fGlobals->domainFolder("user") / "e.db").string());
    EXPECT_EQ((LuaValueList{false}), run("return connectToSQLDatabase('user', 'missing.db', 'm')"));

    // Without a name the path names the connection; a nil name counts as none.
    EXPECT_EQ((LuaValueList{true}), run("return connectToSQLDatabase('user', 'Data/test.db')"));
    EXPECT_EQ((LuaValueList{true}), run("return connectToSQLDatabase('user', 'e.db', nil)"));
    EXPECT_TRUE(fGlobals->getDatabase("e.db"));
    EXPECT_EQ((LuaValueList{LuaValue(2)}), run("local r, n = executeSQLStatement('Data/test.db', 'select * from t') "
                                               "return n"));
    EXPECT_EQ((LuaValueList{}), run("return disconnectSQLDatabase('Data/test.db')"));
    EXPECT_FALSE(fGlobals->getDatabase("Data/test.db"));
    EXPECT_EQ("Error found when calling 'executeSQLStatement': executeSQLStatement exception: executeStatement could "
              "not get database",
              error("executeSQLStatement('Data/test.db', 'select 1')"));

    // Numbers are read as their text.
    EXPECT_EQ((LuaValueList{true}), run("return createSQLDatabase('user', 12, 34, '')"));
    EXPECT_TRUE(fGlobals->getDatabase("34"));
    EXPECT_TRUE(fs::exists(fGlobals->domainFolder("user") / "12"));
}

TEST_F(SQLAccess, CompressedValuesRoundTripThroughScripts)
{
    // The first column, the stored size, becomes the key of the only row, so next() returns it
    // together with the row. The second column is reached by its expression text.
    const LuaValueList r = run("executeSQLStatement('db', [[create table z(v); insert into z values "
                               "(compress(printf('%.*c', 5000, 'q')))]]) "
                               "local rows = executeSQLStatement('db', 'select length(v), uncompress(v) from z') "
                               "local size, row = next(rows) return size, row['uncompress(v)']");
    ASSERT_EQ(2u, r.size());
    // 5000 equal characters must shrink to under 100 bytes, which shows that the stored value
    // really is compressed.
    EXPECT_LT(r[0].asNumber(), 100);
    EXPECT_EQ(std::string(5000, 'q'), r[1].asString());
}

TEST_F(SQLAccess, ScriptingErrorsBecomeLuaErrorsTracedAtError)
{
    DravelTest::cTraceCapture trace;
    struct Case
    {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"createSQLDatabase('user', 'x.db', 'x')", "createSQLDatabase exception: argument 4 is missing"},
        {"connectToSQLDatabase('user', {})",
         "connectToSQLDatabase exception: argument 2 must be a string or a number, not table"},
        {"connectToSQLDatabase('user', 'x.db', true)",
         "connectToSQLDatabase exception: argument 3 must be a string or a number, not boolean"},
        {"disconnectSQLDatabase()", "disconnectSQLDatabase exception: argument 1 is missing"},
        {"executeSQLStatement('db', 'select * from nope')", "executeSQLStatement exception: no such table: nope"},
    };
    for (const Case& c : cases) {
        // The first word of each message is the function's name, which the error prefix repeats.
        const std::string global = std::string(c.message).substr(0, std::string(c.message).find(' '));
        EXPECT_EQ("Error found when calling '" + global + "': " + c.message, error(c.code));
    }

    const std::vector<std::string> lines = trace.texts();
    // The trace holds the message without the "Error found when calling" prefix that the script
    // sees.
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), " executeSQLStatement exception: no such table: nope"));
}

TEST(SQLAccessWithoutGlobals, TheMissingGlobalsBecomeALuaError)
{
    Diluculum::LuaState lua;
    // Registering works without globals; they are looked up when a function is called, so the
    // failure reaches the script as a Lua error.
    QIM::SQL::registerSQLFunctions(lua.getState());
    const LuaValueList r = lua.doString("return pcall(function() return connectToSQLDatabase('user', 'a.db') end)");
    EXPECT_EQ(LuaValue("Error found when calling 'connectToSQLDatabase': connectToSQLDatabase exception: "
                       "getDravelGlobals: no framework globals factory registered"),
              r.at(1));
}

} // namespace
