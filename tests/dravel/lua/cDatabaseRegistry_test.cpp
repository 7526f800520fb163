/*
 * Exercises creating, connecting, looking up and disconnecting named SQLite connections, first
 * through the folder globals and then on the registry itself. Creating needs a path where no file
 * exists yet, while connecting needs one that does. Either way the connection is then held under
 * its name until it is disconnected. Refusals return false and leave a trace line, which the tests
 * read from the captured trace, so info tracing is switched on for them. The last test swaps in
 * its own path object to make the clean-up after a bad schema fail.
 */
#include "dravel/lua/cDatabaseRegistry.h"

#include "platform/common/LogUtils.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/TraceCapture.h"

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

bool contains(const DravelTest::cTraceCapture& trace, const std::string& text)
{
    return !trace.linesContaining(text).empty();
}

// Info tracing on while it lives.
struct cInfoTracing
{
    cInfoTracing() { QIM::infoTracing(true); }
    ~cInfoTracing() { QIM::infoTracing(false); }
};

class DatabaseRegistry : public ::testing::Test
{
protected:
    std::string fullPath(const std::string& domain, const std::string& path)
    {
        return (fGlobals.domainFolder(domain) / path).string();
    }
    int count(const std::string& name, const std::string& table)
    {
        // The name must be connected, as the pointer is used unchecked. A missing table throws, so
        // a count of 0 also proves that the table exists.
        return fGlobals.getDatabase(name)->execAndGet("select count(*) from " + table).getInt();
    }

    DravelTest::cFolderGlobals fGlobals;
    cInfoTracing fInfo;
    DravelTest::cTraceCapture fTrace;
};

TEST_F(DatabaseRegistry, CreateRunsTheSchemaInNewFoldersAndHoldsTheConnection)
{
    ASSERT_TRUE(fGlobals.createDatabase("user", "Data/New/songs.db", "songs",
                                        "create table s(id integer, name text); insert into s values (1, 'a');"
                                        "insert into s values (2, 'b');"));
    EXPECT_TRUE(fs::is_regular_file(fullPath("user", "Data/New/songs.db")));
    EXPECT_EQ(2, count("songs", "s"));
    EXPECT_EQ(2000, fGlobals.getDatabase("songs")->execAndGet("pragma busy_timeout").getInt());
    // Shows that the compress functions were registered before this connection was opened.
    EXPECT_EQ(1, fGlobals.getDatabase("songs")->execAndGet("select length(uncompress(compress('x')))").getInt());

    // An empty schema makes an empty database.
    EXPECT_TRUE(fGlobals.createDatabase("user", "empty.db", "empty", ""));
    EXPECT_TRUE(fs::exists(fullPath("user", "empty.db")));
    EXPECT_TRUE(fGlobals.getDatabase("empty"));
}

TEST_F(DatabaseRegistry, CreateOnAnExistingFileChangesNothing)
{
    ASSERT_TRUE(fGlobals.createDatabase("user", "a.db", "a", "create table t(x)"));
    const auto held = fGlobals.getDatabase("a");
    fTrace.clear();

    // Here both the name and the file are taken. The next call uses a free name, which shows that
    // the existing file alone is enough for a refusal.
    EXPECT_FALSE(fGlobals.createDatabase("user", "a.db", "a", "create table u(x)"));
    EXPECT_FALSE(fGlobals.createDatabase("user", "a.db", "other", ""));
    EXPECT_EQ(held, fGlobals.getDatabase("a"));
    EXPECT_FALSE(fGlobals.getDatabase("other"));
    // Table t is still there, so the file was not replaced by the refused call.
    EXPECT_EQ(0, count("a", "t"));
    EXPECT_TRUE(contains(fTrace, "Attempt to create database at location: " + fullPath("user", "a.db") +
                                     ". File already exists"));
}

TEST_F(DatabaseRegistry, FailedSchemaLeavesNoFileAndNoConnection)
{
    // The name is already in use by keep.db, so the failure below must also leave that older
    // connection in place.
    ASSERT_TRUE(fGlobals.createDatabase("user", "keep.db", "name", ""));
    const auto earlier = fGlobals.getDatabase("name");

    // The first two statements are valid and only the third fails, so the file already exists with
    // content by then and has to be deleted again.
    EXPECT_FALSE(
        fGlobals.createDatabase("user", "bad.db", "name", "create table t(x); insert into t values (1); oops"));
    EXPECT_FALSE(fs::exists(fullPath("user", "bad.db")));
    EXPECT_EQ(earlier, fGlobals.getDatabase("name"));
    EXPECT_TRUE(contains(fTrace, "Database creation at location " + fullPath("user", "bad.db") +
                                     " failed with the following error: near \"oops\": syntax error"));
    // Rules out the message for a file that could not be removed.
    EXPECT_FALSE(contains(fTrace, "Could not delete"));
}

TEST_F(DatabaseRegistry, ConnectOpensExistingFilesOnlyAndKeepsANameInUse)
{
    {
        fs::create_directories(fGlobals.domainFolder("user"));
        // Opened directly and closed at the end of this block, so the registry meets an existing
        // file that it did not make. SQLite creates the file but not its folder, hence the line
        // before.
        SQLite::Database file(fullPath("user", "one.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        file.exec("create table one(x); insert into one values (1)");
    }
    ASSERT_TRUE(fGlobals.createDatabase("user", "two.db", "two", "create table two(x)"));
    fTrace.clear();

    EXPECT_FALSE(fGlobals.connectDatabase("user", "missing.db", "m"));
    EXPECT_FALSE(fGlobals.getDatabase("m"));
    // A failed connect must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(fullPath("user", "missing.db")));
    EXPECT_TRUE(contains(fTrace, "Attempting to connect to database m with path " + fullPath("user", "missing.db") +
                                     " failed. File doesn't seem to exist."));

    ASSERT_TRUE(fGlobals.connectDatabase("user", "one.db", "one"));
    EXPECT_EQ(1, count("one", "one"));
    EXPECT_EQ(2000, fGlobals.getDatabase("one")->execAndGet("pragma busy_timeout").getInt());

    // The name "two" stays on two.db.
    const auto two = fGlobals.getDatabase("two");
    // Returns true although the path is a different one: a name in use counts as connected, and
    // the path is not compared.
    EXPECT_TRUE(fGlobals.connectDatabase("user", "one.db", "two"));
    EXPECT_EQ(two, fGlobals.getDatabase("two"));
    // one.db has no table of this name, so the query would throw if the name had moved there.
    EXPECT_EQ(0, count("two", "two"));
    EXPECT_TRUE(contains(fTrace, "Attempting to connect to database two. A connection with the same name already "
                                 "exists. Not creating a new connection."));
}

TEST_F(DatabaseRegistry, ConnectFailureToOpenThrows)
{
    // A folder passes the existence check but cannot be opened as a database. That case throws
    // instead of returning false.
    fs::create_directories(fullPath("user", "folder.db"));
    EXPECT_THROW(fGlobals.connectDatabase("user", "folder.db", "f"), SQLite::Exception);
    EXPECT_FALSE(fGlobals.getDatabase("f"));
}

TEST_F(DatabaseRegistry, DisconnectDropsTheNameWhileHoldersKeepTheConnection)
{
    ASSERT_TRUE(fGlobals.createDatabase("user", "d.db", "d", "create table t(x)"));
    const auto held = fGlobals.getDatabase("d");
    fGlobals.disconnectDatabase("d");
    // Disconnecting a name that was never connected does nothing.
    fGlobals.disconnectDatabase("never");
    EXPECT_FALSE(fGlobals.getDatabase("d"));
    // The registry gives out shared ownership, so the connection closes when the last holder lets
    // go, not at the disconnect.
    held->exec("insert into t values (1)");
    EXPECT_EQ(1, held->execAndGet("select count(*) from t").getInt());
}

// Paths of the folder globals, but a removal that leaves the file or throws.
class cStubbornPaths : public QIM::SQL::iDatabasePaths
{
public:
    explicit cStubbornPaths(fs::path root, bool throws) : fRoot(std::move(root)), fThrows(throws) {}
    // The domain is ignored, so every path lands directly in the root folder, which already
    // exists. That is why createParentFolders() can be empty.
    std::string getFullPath(const std::string&, const std::string& path) override { return (fRoot / path).string(); }
    bool exists(const std::string& d, const std::string& path) override { return fs::exists(getFullPath(d, path)); }
    void createParentFolders(const std::string&, const std::string&) override {}
    void remove(const std::string&, const std::string&) override
    {
        if (fThrows)
            throw std::runtime_error("cannot remove");
    }

private:
    fs::path fRoot;
    bool fThrows;
};

TEST(DatabaseRegistryRemoval, AFileThatStaysIsReportedAndARemovalFailurePropagates)
{
    DravelTest::cTempDir dir;
    cInfoTracing info;
    DravelTest::cTraceCapture trace;
    QIM::SQL::cDatabaseRegistry stays(std::make_shared<cStubbornPaths>(dir.path(), false));
    // The file is created first and then the schema fails as a syntax error, which leads to the
    // removal that does nothing here.
    EXPECT_FALSE(stays.createDatabase("user", "x.db", "x", "nonsense"));
    EXPECT_TRUE(contains(trace, "Could not delete newly created database file at location " + (dir / "x.db").string() +
                                    ". Something is wrong."));
    EXPECT_FALSE(stays.getDatabase("x"));

    QIM::SQL::cDatabaseRegistry throws(std::make_shared<cStubbornPaths>(dir.path(), true));
    // Needs a new file name, since x.db is still on disk and would be refused before any schema
    // ran. The removal's own exception is the one that reaches the caller.
    EXPECT_THROW(throws.createDatabase("user", "y.db", "y", "nonsense"), std::runtime_error);
    EXPECT_FALSE(throws.getDatabase("y"));
}

} // namespace
