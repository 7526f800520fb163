// The emitter's event store: order, the cap, a private file, and files that are not an event store.

#include "platform/kits/tracker/EventStore.h"

#include "tests/platform/kits/tracker/TrackerLogCapture.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using DravelTest::cTempDir;
using DravelTest::cTrackerLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The store is tested in memory and on files in temporary directories, including files it did not
// make. Rows are read with oldest(), whose ids are what remove() takes to delete them. Opening a
// store may tighten the file's mode, replace a damaged file or fall back to memory; path() tells
// where the events ended up. The last two also write a trace line while the store is constructed,
// so the log capture has to exist before the store.
std::vector<std::string> payloads(EventStore& store, size_t limit = 100)
{
    std::vector<std::string> texts;
    for (const EventStore::Row& row : store.oldest(limit))
        texts.push_back(row.payload);
    return texts;
}

// Masks off the file type and keeps the permission bits. After a failed stat the zeroed struct
// gives 0, which cannot pass for 0600.
mode_t modeOf(const std::filesystem::path& file)
{
    struct stat info
    {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(EventStore, KeepsEventsOldestFirstAcrossStoreObjects)
{
    cTempDir dir;
    const std::string path = (dir / "events.db").string();
    {
        EventStore store(path);
        store.add("a");
        store.add("b");
        store.add("c");
        std::vector<int64_t> first;
        for (const EventStore::Row& row : store.oldest(1))
            first.push_back(row.id);
        EXPECT_EQ(store.remove(first), 1u);
        // Removing ids that are already gone is no error; the count just tells that nothing was
        // deleted.
        EXPECT_EQ(store.remove(first), 0u);
    }
    // The first store is closed by its scope, so what is read here comes from the file.
    EventStore again(path);
    EXPECT_THAT(payloads(again), ElementsAre("b", "c"));
    EXPECT_EQ(again.path(), path);
}

TEST(EventStore, EmptyPathKeepsEventsInMemory)
{
    EventStore store("");
    store.add("x");
    EXPECT_EQ(store.path(), ":memory:");
    EXPECT_THAT(payloads(store), ElementsAre("x"));
}

TEST(EventStore, FileIsPrivateEvenWhenItWasNot)
{
    cTempDir dir;
    const std::filesystem::path fresh = dir / "fresh.db";
    const std::filesystem::path open = dir / "open.db";
    {
        SQLite::Database other(open.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    }
    ::chmod(open.c_str(), 0666);
    // With the usual mask a new file would lose bits for group and others anyway. Mask 0 shows
    // that the store itself limits the mode. The mask belongs to the whole process, so it is put
    // back at once.
    const mode_t mask = ::umask(0);
    EventStore a(fresh.string());
    EventStore b(open.string());
    ::umask(mask);
    a.add("x");
    EXPECT_EQ(modeOf(fresh), 0600u);
    // Recent events may lie in the write-ahead log and not yet in the main file, so it must be
    // just as private. It is checked while the store is open because SQLite normally deletes it
    // when the last connection closes.
    EXPECT_EQ(modeOf(fresh.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(open), 0600u);
}

TEST(EventStore, TheEventOverTheCapDropsTheOldestAndTracesOncePerRun)
{
    cTrackerLogCapture log;
    EventStore store("", EventStore::kDefaultMaxEvents);
    for (int i = 0; i < 10000; ++i)
        store.add(std::to_string(i));
    // Reaching the cap exactly drops nothing and traces nothing.
    EXPECT_TRUE(log.taken().empty());
    store.add("10000");
    store.add("10001");
    EXPECT_EQ(store.size(), 10000u);
    // Events 10000 and 10001 each pushed out one row, "0" and "1", but only the first of them was
    // traced.
    EXPECT_THAT(payloads(store, 1), ElementsAre("2"));
    const std::string full = "ERROR Analytics event store is full (10000 events): dropping the oldest events";
    EXPECT_THAT(log.taken(), ElementsAre(full));

    // Delivery makes room; the next overflow is a new run.
    std::vector<int64_t> ids;
    for (const EventStore::Row& row : store.oldest(10))
        ids.push_back(row.id);
    store.remove(ids);
    // Removing 10 leaves 9990 rows; ten adds fill the store again and the eleventh overflows it.
    for (int i = 0; i < 11; ++i)
        store.add("more");
    EXPECT_EQ(store.size(), 10000u);
    // taken() does not empty the capture, so the line of the first run is still there.
    EXPECT_THAT(log.taken(), ElementsAre(full, full));
}

TEST(EventStore, ForeignOrDamagedFilesAreReplaced)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // Turns statements into a maker that runs them on a new database. Only the pointer is
    // captured, which is enough for string literals because they live as long as the program.
    const auto sql = [](const char* statements) {
        return [statements](const std::string& path) {
            SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec(statements);
        };
    };
    // The last three are intact databases with a wrong schema, so opening them without an error
    // proves nothing. The trigger would add a row after each delete, and the store would never get
    // empty; a plain view takes no inserts.
    const Case cases[] = {
        {"garbage", [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(3000, 'Z'); }},
        {"cut database",
         [&](const std::string& path) {
             sql("CREATE TABLE events (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
                 "INSERT INTO events (payload) VALUES (hex(randomblob(3000)));")(path);
             // The hex text has 6000 characters and needs several pages. With SQLite's default
             // pages of 4096 bytes, a length of 5000 ends inside the second one.
             std::filesystem::resize_file(path, 5000);
         }},
        {"other columns", sql("CREATE TABLE events (id TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID")},
        {"trigger", sql("CREATE TABLE events (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
                        "CREATE TRIGGER t AFTER DELETE ON events BEGIN INSERT INTO events (payload) VALUES "
                        "('again'); END;")},
        {"view", sql("CREATE TABLE t (x); CREATE VIEW events AS SELECT x AS id, x AS payload FROM t")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cTempDir dir;
        const std::string path = (dir / "events.db").string();
        c.make(path);
        cTrackerLogCapture log;
        EventStore store(path);
        store.add("fresh");
        EXPECT_THAT(payloads(store), ElementsAre("fresh"));
        EXPECT_EQ(store.path(), path);
        EXPECT_EQ(modeOf(path), 0600u);
        ASSERT_EQ(log.taken().size(), 1u);
        // The reason in the parentheses differs from case to case, so only the text around it is
        // compared.
        EXPECT_THAT(log.taken()[0], HasSubstr("ERROR Analytics event store " + path + " is damaged ("));
        EXPECT_THAT(log.taken()[0], HasSubstr("); starting a new one"));
    }
}

TEST(EventStore, UnusablePathFallsBackToMemory)
{
    cTempDir dir;
    // The directory is never created, so the file cannot be created either; the store does not
    // make missing directories.
    const std::string path = (dir / "missing" / "events.db").string();
    cTrackerLogCapture log;
    EventStore store(path);
    store.add("kept");
    EXPECT_EQ(store.path(), ":memory:");
    EXPECT_THAT(payloads(store), ElementsAre("kept"));
    EXPECT_THAT(
        log.taken(),
        ElementsAre("ERROR Analytics event store " + path +
                    " cannot be used (cannot open the file: No such file or directory); keeping events in memory"));
}

} // namespace
