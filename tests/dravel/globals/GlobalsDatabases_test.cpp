// Named mutexes and pooled SQLite connections of the framework globals.

#include "tests/support/FolderGlobals.h"
#include "tests/support/GlobalsFixture.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class GlobalsDatabases : public cGlobalsFixture
{
protected:
    GlobalsDatabases() : fHeld(getDravelGlobals()), fGlobals(real(fHeld)) {}

    // Whether another thread's try on name gets the mutex (and lets it go again).
    bool otherThreadTakes(const std::string& name)
    {
        return std::async(std::launch::async, [&] { return fGlobals.lockMutex(name, true) != nullptr; }).get();
    }
    void makeDatabase(const std::string& path)
    {
        std::filesystem::create_directories(pathOf("user", path).parent_path());
        SQLite::Database(pathOf("user", path).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec("CREATE TABLE t (x INTEGER)");
    }

    pDravelGlobals fHeld;
    cDravelGlobals& fGlobals;
};

TEST_F(GlobalsDatabases, TryOnAHeldNameReturnsEmptyAndKeepsWhatItTakes)
{
    auto held = fGlobals.lockMutex("state", false);
    ASSERT_TRUE(held);
    EXPECT_FALSE(otherThreadTakes("state"));
    EXPECT_TRUE(otherThreadTakes("other"));
    held.reset();

    // A successful try holds the mutex until its pointer goes.
    auto tried = fGlobals.lockMutex("state", true);
    ASSERT_TRUE(tried);
    EXPECT_FALSE(otherThreadTakes("state"));
    tried.reset();
    EXPECT_TRUE(otherThreadTakes("state"));
}

TEST_F(GlobalsDatabases, OneThreadTakesANameTwiceAndFreesItWithBoth)
{
    auto first = fGlobals.lockMutex("state", false);
    auto second = fGlobals.lockMutex("state", true);
    ASSERT_TRUE(second);
    first.reset();
    EXPECT_FALSE(otherThreadTakes("state"));
    second.reset();
    EXPECT_TRUE(otherThreadTakes("state"));
}

// A lock kept past the globals (a script's, after a reboot flushed them) still holds a live mutex: a thread that
// waited for it since before the globals went gets it only when the lock lets go.
TEST_F(GlobalsDatabases, LocksOutliveTheirGlobals)
{
    auto waited = fGlobals.lockMutex("waited", false);
    auto tried = fGlobals.lockMutex("tried", true);
    ASSERT_TRUE(waited && tried);
    std::promise<void> asking;
    auto other = std::async(std::launch::async, [&] {
        asking.set_value();
        auto lock = fGlobals.lockMutex("tried", false);
        return lock != nullptr;
    });
    asking.get_future().wait();
    // Long enough for the other thread to wait inside the mutex, past everything of the globals.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flushDravelGlobals();
    fHeld.reset();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    waited.reset();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    tried.reset();
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST_F(GlobalsDatabases, PooledConnectionsAreReusedInTheOrderMade)
{
    makeDatabase("Samples.db");
    // Callers that know only the interface reach the same pools.
    iDravelGlobals& shared = fGlobals;
    auto first = shared.acquirePooledDatabase("user", "Samples.db");
    auto second = fGlobals.acquirePooledDatabase("user", "Samples.db");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    SQLite::Database* const firstConnection = first.get();
    SQLite::Database* const secondConnection = second.get();
    first.reset();
    EXPECT_EQ(fGlobals.acquirePooledDatabase("user", "Samples.db").get(), firstConnection);
    second.reset();
    auto again = fGlobals.acquirePooledDatabase("user", "Samples.db");
    EXPECT_EQ(again.get(), firstConnection);
    auto next = fGlobals.acquirePooledDatabase("user", "Samples.db");
    EXPECT_EQ(next.get(), secondConnection);
    EXPECT_EQ(next->execAndGet("SELECT count(*) FROM t").getInt(), 0);
}

TEST_F(GlobalsDatabases, PoolsOpenNoMissingFileAndClearWhenAllAreBack)
{
    EXPECT_FALSE(errorOf([&] { fGlobals.acquirePooledDatabase("user", "None.db"); }).empty());
    EXPECT_FALSE(std::filesystem::exists(pathOf("user", "None.db")));

    makeDatabase("Samples.db");
    // Given back at once: the pool holds it when cleared.
    ASSERT_TRUE(fGlobals.acquirePooledDatabase("user", "Samples.db"));
    fGlobals.clearDatabasePools();
    auto fresh = fGlobals.acquirePooledDatabase("user", "Samples.db");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->execAndGet("SELECT count(*) FROM t").getInt(), 0);
}

TEST(GlobalsDatabasesDouble, ADoubleWithoutPoolsRefusesAsALogicError)
{
    cFolderGlobals folder;
    iDravelGlobals& globals = folder;
    try {
        globals.acquirePooledDatabase("user", "Samples.db");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "acquirePooledDatabase is not provided by this globals object");
    }
}

} // namespace
