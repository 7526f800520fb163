// The SQLite file store: schema, chunking, lists, times and the database files it meets.

#include "dravel/resources/backends/iIOBackend.h"
#include "tests/dravel/resources/backends/BackendFixture.h"
#include "tests/support/FileContent.h"
#include "tests/support/ResourceFixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Runs the SQLite store on a database file in each test's own temporary folder and checks it from
// two sides: through the store's own calls, and through separate connections that read or change
// the rows behind its back. The reading helpers open the file read-only, so a test must first
// create it with createSQLiteBackend or rawSQL. Tests that need an older, newer or odd file
// prepare it with rawSQL before the store opens it; the others change rows under a store that is
// already open. Each helper call opens and closes its own connection, so no lock of a helper
// outlives the call.
class SQLiteStore : public ::testing::Test
{
protected:
    cTempDir fDir;
    // Built from fDir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string fFile = (fDir / "store.db").string();

    std::vector<std::pair<int64_t, int64_t>> metaRows()
    {
        SQLite::Database db(fFile, SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "SELECT metaVersion, version FROM meta ORDER BY version");
        std::vector<std::pair<int64_t, int64_t>> rows;
        while (query.executeStep())
            rows.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getInt64());
        return rows;
    }
    // Gives one text per schema object, such as "table files: CREATE TABLE ...", sorted by name so
    // that two calls can be compared as whole vectors.
    std::vector<std::string> schema()
    {
        SQLite::Database db(fFile, SQLite::OPEN_READONLY);
        // SQLite keeps a NULL sql for the indexes it makes itself for UNIQUE constraints, and
        // joining text with NULL gives NULL; ifnull keeps the type and name of those rows.
        SQLite::Statement query(db, "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master "
                                    "ORDER BY name");
        std::vector<std::string> rows;
        while (query.executeStep())
            rows.push_back(query.getColumn(0).getString());
        return rows;
    }
    // An empty result means either a file without chunks or a path that has no row, since the join
    // gives nothing in both cases.
    std::vector<int64_t> chunkSizes(const char* path)
    {
        SQLite::Database db(fFile, SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "SELECT chunkNumber, length(chunk) FROM chunks JOIN files ON files.id = fileId "
                                    "WHERE filePath = ? ORDER BY chunkNumber");
        query.bind(1, path);
        std::vector<int64_t> sizes;
        while (query.executeStep()) {
            // The number of sizes gathered so far is the chunk number due next, so this demands 0,
            // 1, 2 and so on without a gap.
            EXPECT_EQ(query.getColumn(0).getInt64(), static_cast<int64_t>(sizes.size()));
            sizes.push_back(query.getColumn(1).getInt64());
        }
        return sizes;
    }
    // Creates the file if needed, so a test can prepare a database before any store has opened it.
    // The text may hold several statements separated by semicolons. WAL mode is recorded in the
    // file itself, so a file prepared here is already in that mode when the store opens it, and a
    // later request for WAL has no header to change.
    void rawSQL(const char* sql, bool wal = true)
    {
        SQLite::Database db(fFile, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        if (wal)
            db.exec("PRAGMA journal_mode = WAL");
        db.exec(sql);
    }
};

// The layout before the time columns: files has three columns, and the highest version in meta is
// 1. Inserts without a column list depend on that count, so a row for this table takes three
// values, while one for the current table takes five.
const char* const kVersionOneSchema =
    "CREATE TABLE meta (metaVersion INTEGER, version INTEGER, "
    "UNIQUE(metaVersion, version));"
    "INSERT INTO meta VALUES (1, 0), (1, 1);"
    "CREATE TABLE files (id INTEGER PRIMARY KEY, filePath TEXT UNIQUE, fileName TEXT);"
    "CREATE INDEX files_name ON files(fileName);"
    "CREATE TABLE chunks (fileId INTEGER, chunkNumber INTEGER, chunk BLOB, "
    "UNIQUE(fileId,chunkNumber), "
    "FOREIGN KEY(fileId) REFERENCES files(id) ON DELETE CASCADE);";

TEST_F(SQLiteStore, AFreshFileGetsTheCurrentSchemaAndReopeningChangesNothing)
{
    createSQLiteBackend(fFile.c_str());
    const std::vector<std::pair<int64_t, int64_t>> current{{1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(metaRows(), current);
    const std::vector<std::string> tables = schema();
    std::set<std::string> names;
    // Cuts each row before its first colon, so "table files: CREATE ..." becomes "table files".
    for (const std::string& row : tables)
        names.insert(row.substr(0, row.find(':')));
    for (const char* expected : {"table files", "table chunks", "table meta", "index files_name"})
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_NE(std::find_if(tables.begin(), tables.end(),
                           [](const std::string& row) { return row.find("modifiedTime DATETIME") != row.npos; }),
              tables.end());

    // The second opening compares the full SQL texts, so a repeated upgrade step would show as an
    // extra meta row or a changed table.
    createSQLiteBackend(fFile.c_str());
    EXPECT_EQ(metaRows(), current);
    EXPECT_EQ(schema(), tables);
}

TEST_F(SQLiteStore, AVersionOneFileGainsTheTimeColumns)
{
    rawSQL(kVersionOneSchema);
    rawSQL("INSERT INTO files VALUES (7, 'old/a.txt', 'a.txt'); INSERT INTO chunks VALUES (7, 0, x'616263');");
    // Stored times such as '2001-02-03 04:05:06' hold whole seconds, so a time taken now may read
    // back as slightly earlier than the clock; two seconds of slack absorb that.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    auto store = createSQLiteBackend(fFile.c_str());
    EXPECT_EQ(metaRows(), (std::vector<std::pair<int64_t, int64_t>>{{1, 0}, {1, 1}, {1, 2}}));
    EXPECT_EQ(store->readTextPath("old/a.txt"), "abc");
    // The old row had no time at all, so the upgrade has to fill in a current one for existing
    // files and not only for new ones.
    EXPECT_GE(store->getCreatedTime("old/a.txt"), before);
    EXPECT_EQ(store->getModifiedTime("old/a.txt"), store->getCreatedTime("old/a.txt"));
}

TEST_F(SQLiteStore, ANewerVersionFailsAndLeavesTheFileAsItWas)
{
    rawSQL(kVersionOneSchema);
    // Brings the table to the version 2 columns and then records version 3, one above the current
    // 2. The refusal names the highest recorded version plus one, hence 4 in the expected text.
    rawSQL("ALTER TABLE files ADD COLUMN createdTime DATETIME; ALTER TABLE files ADD COLUMN modifiedTime DATETIME;"
           "INSERT INTO meta VALUES (1, 2), (1, 3);");
    // Taken once rawSQL has closed its connection and before the store sees the file. Comparing
    // every byte afterwards shows that the version is checked before anything is written.
    const std::string bytes = fileContent(fFile);
    try {
        createSQLiteBackend(fFile.c_str());
        FAIL();
    } catch (const xIOBackendError& e) {
        EXPECT_STREQ(e.what(), "Unsupported version 4");
    }
    EXPECT_EQ(fileContent(fFile), bytes);
}

// Versions a foreign file may record at the edge of the integers: the next version is still named, not wrapped.
TEST_F(SQLiteStore, ExtremeVersionsAreRefusedByTheirSuccessor)
{
    const struct
    {
        const char* row;
        const char* error;
    } cases[] = {
        {"(1, 9223372036854775807)", "Unsupported version 9223372036854775808"},
        {"(1, 1e300)", "Unsupported version 9223372036854775808"}, // a real beyond int64 reads as the largest
        {"(1, 9223372036854775806)", "Unsupported version 9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The schema text uses plain CREATE TABLE, which fails on a table that exists, so each
        // case starts without a file.
        std::filesystem::remove(fFile);
        rawSQL(kVersionOneSchema);
        rawSQL((std::string("INSERT INTO meta VALUES ") + c.row).c_str());
        const std::string bytes = fileContent(fFile);
        EXPECT_EQ(errorOf([&] { createSQLiteBackend(fFile.c_str()); }), c.error);
        EXPECT_EQ(fileContent(fFile), bytes);
    }
}

TEST_F(SQLiteStore, ContentIsChunkedAtOneMebibyteAndAppendsNeverMerge)
{
    auto store = createSQLiteBackend(fFile.c_str());
    const std::vector<uint8_t> content = patternBytes(2500000);
    store->writePath("big.raw", content.data(), content.size());
    // 2500000 bytes are two full chunks of 1048576, together 2097152, and a rest of 402848.
    EXPECT_EQ(chunkSizes("big.raw"), (std::vector<int64_t>{1048576, 1048576, 402848}));
    EXPECT_EQ(store->getPathSize("big.raw"), 2500000u);
    const std::vector<uint8_t> tail = patternBytes(10, 9);
    // The last chunk has room left, yet the 10 bytes become chunk 3. Readers therefore cannot work
    // out a chunk from an offset by dividing by the chunk size.
    store->appendPath("big.raw", tail.data(), tail.size());
    EXPECT_EQ(chunkSizes("big.raw"), (std::vector<int64_t>{1048576, 1048576, 402848, 10}));
    EXPECT_EQ(store->getPathSize("big.raw"), 2500010u);

    std::vector<uint8_t> all = content;
    all.insert(all.end(), tail.begin(), tail.end());
    auto stream = store->streamFromPath("big.raw");
    std::vector<uint8_t> out;
    // Asks for more than the 2500010 bytes there are, so one call has to cross all four chunks and
    // report the shorter count.
    EXPECT_EQ(stream->read(3000000, out), all.size());
    EXPECT_EQ(out, all);
    // Position 1048570 lies 6 bytes before the end of chunk 0, so the 12 bytes read are 6 from
    // chunk 0 and 6 from chunk 1.
    stream->seek(1048570);
    out.clear();
    EXPECT_EQ(stream->read(12, out), 12u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin() + 1048570));

    // Rewriting with no content drops all four chunks but keeps the file: its size is 0, where a
    // missing file would be an error.
    store->writePath("big.raw", nullptr, 0);
    EXPECT_TRUE(chunkSizes("big.raw").empty());
    EXPECT_EQ(store->getPathSize("big.raw"), 0u);
}

// Relies on read appending to the vector and returning 0 at the end. The stream is left at its
// end, so a second call returns only what was added since.
std::string streamAll(iIOStream& stream, size_t piece)
{
    std::vector<uint8_t> out;
    while (stream.read(piece, out) > 0) {
    }
    return std::string(out.begin(), out.end());
}

// A stream copies chunks straight from their rows; it must follow the file's rows as they change after it opened.
TEST_F(SQLiteStore, AStreamFollowsTheRowsOfItsFile)
{
    auto store = createSQLiteBackend(fFile.c_str());
    // The rows the stream last saw are deleted and their row numbers taken by another file's chunk of the same
    // size: the stream must not read that file's bytes.
    const std::vector<uint8_t> big(1048576 + 10, 'A');
    store->writePath("big", big.data(), big.size());
    store->writeTextPath("s", "s");
    auto bigStream = store->streamFromPath("big");
    std::vector<uint8_t> out;
    ASSERT_EQ(bigStream->read(1, out), 1u);
    store->removePath("s");
    store->removePath("big");
    // With the chunks table empty, SQLite numbers rows from 1 again: "x" takes row 1 and "u" row
    // 2. Row 2 held the second chunk of "big", also 10 bytes long, so neither number nor size
    // tells the two apart.
    store->writeTextPath("x", "x");
    store->writeTextPath("u", "uuuuuuuuuu");
    bigStream->seek(1048576);
    out.clear();
    EXPECT_EQ(bigStream->read(10, out), 0u);
    EXPECT_TRUE(out.empty());

    store->writeTextPath("t", "abc");
    auto stream = store->streamFromPath("t");
    EXPECT_EQ(streamAll(*stream, 10), "abc");
    // The same stream has already reported its end, and must look for new rows again instead of
    // remembering that end.
    store->appendTextPath("t", "def");
    EXPECT_EQ(streamAll(*stream, 10), "def");
    // Chunk 2 follows "abc" as 0 and "def" as 1. It arrives through another connection, so the
    // store has no call of its own from which to learn of it.
    rawSQL("INSERT INTO chunks VALUES ((SELECT id FROM files WHERE filePath = 't'), 2, CAST('gh' AS BLOB))");
    EXPECT_EQ(streamAll(*stream, 10), "gh");
}

// Rows that this store never writes (text or numbers as chunks) still stream as readPath reads them.
TEST_F(SQLiteStore, AStreamReadsChunksOfOtherTypesAsReadsDo)
{
    createSQLiteBackend(fFile.c_str());
    rawSQL("INSERT INTO files VALUES (50, 'odd', 'odd', '2001-02-03 04:05:06', '2001-02-03 04:05:06');"
           "INSERT INTO chunks VALUES (50, 0, X'0001'), (50, 1, 'text'), (50, 2, 12345), (50, 3, X'02');");
    auto store = createSQLiteBackend(fFile.c_str());
    std::vector<uint8_t> whole;
    store->readPath("odd", whole);
    // 2 bytes of blob, 4 of 'text', 5 for the number read as "12345" and 1 more of blob make 12.
    EXPECT_EQ(whole.size(), 12u);
    auto stream = store->streamFromPath("odd");
    // Pieces of 3 do not line up with chunks of 2, 4, 5 and 1 bytes, so single reads run across
    // changes of type.
    EXPECT_EQ(streamAll(*stream, 3), std::string(whole.begin(), whole.end()));
}

TEST_F(SQLiteStore, ExtensionsMatchUnderLikeRules)
{
    auto store = createSQLiteBackend(fFile.c_str());
    for (const char* path : {"x/a.wav", "B.WAV", "a.wave", "dot.", "semi.wav;aif"})
        store->writeTextPath(path, "");
    // LIKE ignores the case of ASCII letters, so "wav" finds "B.WAV", but it has to match up to
    // the end of the name, which rules out "a.wave". A semicolon is an ordinary character and not
    // a list separator, and an empty extension finds names that end in a dot.
    const struct
    {
        const char* extension;
        std::multiset<std::string> names;
    } cases[] = {
        {"wav", {"a.wav", "B.WAV"}},
        {"", {"dot."}},
        {"wav;aif", {"semi.wav;aif"}},
        {"aif;wav", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        store->listFiles(names, c.extension);
        EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), c.names) << c.extension;
    }
}

TEST_F(SQLiteStore, TwoPathsWithOneNameAreListedTwiceAndTheNameTakesOne)
{
    auto store = createSQLiteBackend(fFile.c_str());
    store->writeTextPath("x/a.txt", "X");
    store->writeTextPath("y/a.txt", "Y");
    EXPECT_TRUE(store->fileExists("a.txt"));
    std::vector<std::string> names;
    store->listFiles(names, "txt");
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a.txt"}));
    // Either file may answer for the shared name, but the size, the read and the stream must all
    // work, and the stream must pick the same file as the read.
    const std::string byName = store->readTextFile("a.txt");
    EXPECT_TRUE(byName == "X" || byName == "Y");
    EXPECT_EQ(store->getFileSize("a.txt"), 1u);
    std::vector<uint8_t> out;
    store->streamFromFile("a.txt")->read(5, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), byName);
    try {
        store->streamFromFile("b.txt");
        FAIL();
    } catch (const xReadError& e) {
        EXPECT_STREQ(e.what(), "Read error on b.txt");
    }
}

TEST_F(SQLiteStore, ScanCallbackMayReadThroughTheStore)
{
    auto store = createSQLiteBackend(fFile.c_str());
    store->writeTextPath("a", "1");
    store->writeTextPath("b/c", "22");
    std::vector<std::string> seen;
    // The callback enters the store while scan is still running, so scan must not hold anything
    // that readTextPath waits for.
    store->scan([&](const char* path) { seen.push_back(std::string(path) + "=" + store->readTextPath(path)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b/c=22"}));
}

// A write names a file by the text after its last "/"; a move by the file-system library's file name, which is
// "." for a path that ends in "/".
TEST_F(SQLiteStore, MovesAndWritesNameTheirFilesByTheirOwnRules)
{
    auto store = createSQLiteBackend(fFile.c_str());
    const struct
    {
        bool move;
        const char* path;
        const char* name;
    } cases[] = {
        {true, "to/", "."}, {true, "to/b.txt", "b.txt"}, {true, "plain", "plain"},
        {false, "w/", ""},  {false, "w/c.txt", "c.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        store->writeTextPath("from", "x");
        if (c.move)
            store->movePath("from", c.path);
        else
            store->writeTextPath(c.path, "x");
        // The query stays on its row until the end of the loop body, so removePath below has to
        // write while another connection is still reading.
        SQLite::Database db(fFile, SQLite::OPEN_READONLY);
        SQLite::Statement query(db, "SELECT fileName FROM files WHERE filePath = ?");
        query.bind(1, c.path);
        ASSERT_TRUE(query.executeStep());
        EXPECT_EQ(query.getColumn(0).getString(), c.name);
        EXPECT_TRUE(store->fileExists(c.name));
        store->removePath(c.path);
    }
}

TEST_F(SQLiteStore, RewritingSetsBothTimesAnewAndMovesKeepThem)
{
    auto store = createSQLiteBackend(fFile.c_str());
    rawSQL("PRAGMA foreign_keys = ON");
    store->writeTextPath("t", "x");
    rawSQL("UPDATE files SET createdTime = '2001-02-03 04:05:06', modifiedTime = '2002-02-03 04:05:06'");
    // 981173106 is 2001-02-03 04:05:06 in UTC, so the stored text is read as UTC and not as local
    // time.
    const auto created = std::chrono::system_clock::from_time_t(981173106);
    EXPECT_EQ(store->getCreatedTime("t"), created);
    store->movePath("t", "u/v");
    EXPECT_EQ(store->getCreatedTime("u/v"), created);
    EXPECT_EQ(store->readTextFile("v"), "x");
    // Writing over an existing path counts as making the file anew: the created time of 2001 is
    // replaced too, not just the modified one.
    store->writeTextPath("u/v", "y");
    EXPECT_GT(store->getCreatedTime("u/v"), created);
    EXPECT_GT(store->getModifiedTime("u/v"), created);
}

TEST_F(SQLiteStore, UnparsableTimesAreTimestampParseErrors)
{
    auto store = createSQLiteBackend(fFile.c_str());
    store->writeTextPath("t", "x");
    // These are SQL literals, which is why the texts carry their own quotes. The last two are
    // well-formed dates, but a system_clock that counts nanoseconds in 64 bits only reaches from
    // about 1677 to 2262, so they must be refused instead of wrapping round.
    for (const char* value : {"'yesterday'", "''", "NULL", "42", "'1020-01-01 00:00:00'", "'9999-12-31 23:59:59'"}) {
        rawSQL((std::string("UPDATE files SET createdTime = ") + value).c_str());
        try {
            store->getCreatedTime("t");
            // Records the failure without leaving the loop, so the remaining values are still
            // tried.
            ADD_FAILURE() << value;
        } catch (const xIOBackendError& e) {
            EXPECT_STREQ(e.what(), "Timestamp parse error") << value;
        }
    }
}

// A failed rename must not lose the file that stood at the new path.
TEST_F(SQLiteStore, AFailedRenameKeepsTheTarget)
{
    auto store = createSQLiteBackend(fFile.c_str());
    store->writeTextPath("from", "F");
    store->writeTextPath("to", "T");
    // Added after both writes so that it meets only the rename. ABORT undoes just the statement
    // that raised it; since filePath is unique, the old target has to go before the update, and
    // only a transaction around both steps brings it back.
    rawSQL("CREATE TRIGGER refuse BEFORE UPDATE ON files WHEN NEW.filePath = 'to' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(store->movePath("from", "to"), SQLite::Exception);
    EXPECT_EQ(store->readTextPath("to"), "T");
    EXPECT_EQ(store->readTextPath("from"), "F");
}

// Another connection (as another process would) holds the write lock for a while; the store waits for it.
TEST_F(SQLiteStore, WritesWaitForAnotherConnectionsTransaction)
{
    auto store = createSQLiteBackend(fFile.c_str());
    store->writeTextPath("shared.log", "a");
    std::atomic<bool> holding{false};
    std::thread other([&] {
        SQLite::Database db(fFile, SQLite::OPEN_READWRITE);
        // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
        db.exec("BEGIN IMMEDIATE");
        db.exec("INSERT INTO meta VALUES (5, 5)");
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        db.exec("COMMIT");
    });
    // The append must not start before the other connection has the lock, or it could finish
    // without ever having to wait.
    while (!holding)
        std::this_thread::yield();
    // The lock is held for about 500 ms. A store without a busy timeout would fail here with a
    // locked database instead of waiting.
    EXPECT_NO_THROW(store->appendTextPath("shared.log", "b"));
    other.join();
    EXPECT_EQ(store->readTextPath("shared.log"), "ab");
}

} // namespace
