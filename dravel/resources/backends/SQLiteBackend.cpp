/*
 * Stores files in a SQLite database: one row per file with its path, bare name and times, and the
 * content as numbered chunks in a second table. Methods that reach the tables take fMutex and hand
 * the lock to helpers, which run prepared statements through a guard that resets them afterwards.
 * Changes run in immediate transactions, and once these commit they erase the path's entry in the
 * cache of sizes and ids. A stream keeps the file's id and one chunk in memory; it finds the next
 * chunk through a list of row ids and offsets, or through a running-total query when the rows do
 * not suit that list.
 */
#include "dravel/resources/backends/SQLiteBackend.h"

#include "dravel/lua/SQLAccess.h"
#include "dravel/resources/backends/BackendTrace.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

namespace {

// The store waits this long for another connection's write lock, as the other connections of the system do.
constexpr int kBusyTimeoutMs = 2000;
// The size of write-ahead log that starts a checkpoint (the library's default of 1000 pages of 4 KiB).
constexpr int kWalCheckpointBytes = 4096000;
// How much of the database file reads may map rather than copy through the page cache.
constexpr int64_t kMapBytes = int64_t{1} << 30;
// Write transactions take the write lock when they begin: a deferred one that has read first cannot wait for
// another connection's writer and fails at once with "database is locked".

const char* const kStatementTexts[] = {
    "SELECT id FROM files WHERE filePath = ?",
    "SELECT id FROM files WHERE fileName = ?",
    "INSERT INTO files(filePath,fileName,createdTime,modifiedTime) VALUES (?, ?, ?, ?) RETURNING id;",
    "INSERT INTO chunks(fileId,chunkNumber,chunk) VALUES (?, ?, ?);",
    "DELETE FROM files WHERE filePath = ?;",
    "SELECT chunk FROM files\n"
    "JOIN chunks ON files.id = chunks.fileId\n"
    "WHERE files.filePath = ?\n"
    "ORDER BY chunkNumber;",
    "SELECT sum(length(chunk)) FROM files\n"
    "JOIN chunks ON files.id = chunks.fileId\n"
    "WHERE files.filePath = ?",
    "SELECT filePath FROM files WHERE filePath LIKE printf(\"%%.%s\", ?);",
    "SELECT filePath FROM files;",
    "SELECT fileName FROM files WHERE fileName LIKE printf(\"%%.%s\", ?);",
    "SELECT filePath FROM files WHERE fileName = ? LIMIT 1;",
    "SELECT ifnull(max(chunkNumber)+1,0) FROM chunks WHERE fileId = ?;",
    "SELECT chunk, max(running_total) FROM (\n"
    "SELECT fileId AS cfid, chunkNumber AS cn, sum(length(chunk)) OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND 1 "
    "PRECEDING) AS running_total\n"
    "FROM chunks\n"
    "WHERE fileId = ?\n"
    "ORDER BY chunkNumber\n"
    ")\n"
    "JOIN chunks ON chunks.fileId = cfid AND chunks.chunkNumber = cn\n"
    "WHERE ifnull(running_total,0) <= ?;",
    "UPDATE files SET filePath = ?, fileName = ? WHERE filepath = ?;",
    "SELECT createdTime FROM files WHERE filepath = ?;",
    "SELECT modifiedTime FROM files WHERE filepath = ?;",
    "UPDATE files SET modifiedTime = ? WHERE filepath = ?;",
};
constexpr size_t kStatementCount = std::size(kStatementTexts);

// Values index kStatementTexts, so both lists must keep the same order; a text inserted in the
// middle shifts each later one. For example, kDeleteFile is 4 and picks the fifth text.
enum eStatement : size_t
{
    kIdOfPath,
    kIdOfName,
    kInsertFile,
    kInsertChunk,
    kDeleteFile,
    kContent,
    kSize,
    kPathsLike,
    kAllPaths,
    kNamesLike,
    kPathOfName,
    kNextChunk,
    // The running total is the number of bytes before a chunk. With chunks of 100, 50 and 30 bytes
    // the totals are null, 100 and 150; position 120 admits the first two rows, and max() makes
    // SQLite take the chunk from the row with total 100. A position past the end yields the last
    // chunk, which the reader must recognise as not holding it.
    kChunkAt,
    kRename,
    kCreatedTime,
    kModifiedTime,
    kTouch,
};

// Resets a statement on the way in and out, so that no finished or abandoned query keeps a read snapshot open
// (a stale snapshot would make this connection's next write fail instead of wait).
class cUse
{
public:
    explicit cUse(SQLite::Statement& statement) : fStatement(statement)
    {
        fStatement.reset();
        // Reset keeps old bindings, so they are cleared to stop a value from the previous use
        // reaching this query.
        fStatement.clearBindings();
    }
    // reset() reports a failed last step by throwing, which a destructor must not do; tryReset()
    // returns the code instead.
    ~cUse() { fStatement.tryReset(); }
    cUse(const cUse&) = delete;
    cUse& operator=(const cUse&) = delete;
    SQLite::Statement* operator->() { return &fStatement; }

private:
    SQLite::Statement& fStatement;
};

// Gives UTC in whole seconds, in the same layout as SQLite's CURRENT_TIMESTAMP, which the schema
// upgrade writes into older rows, so parseTime reads both.
std::string nowText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Reads the text as UTC through timegm, so the local time zone has no influence. A null or
// unreadable text throws instead of yielding 1970.
iIOBackend::tTimePoint parseTime(const char* text)
{
    std::tm utc{};
    const char* end = text ? strptime(text, "%Y-%m-%d %H:%M:%S", &utc) : nullptr;
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970; a time beyond that is no time
    // this store wrote and would overflow.
    using tSeconds = std::chrono::duration<int64_t>;
    // With a nanosecond clock the largest duration is 9223372036 whole seconds; one less,
    // 9223372035, leaves room for the cut-off fraction on either side of zero.
    constexpr int64_t kLimit =
        std::chrono::duration_cast<tSeconds>(iIOBackend::tTimePoint::duration::max()).count() - 1;
    const std::time_t seconds = end ? timegm(&utc) : 0;
    if (!end || seconds < -kLimit || seconds > kLimit)
        QIM_THROW(xIOBackendError("Timestamp parse error"));
    return std::chrono::system_clock::from_time_t(seconds);
}

// Adds to what out already holds. The bytes are copied at once because SQLite's pointer is valid
// only until the statement steps or resets; a null or empty value adds nothing.
void appendColumnBytes(const SQLite::Column& column, std::vector<uint8_t>& out)
{
    const auto* bytes = static_cast<const uint8_t*>(column.getBlob());
    const int size = column.getBytes();
    if (bytes && size > 0)
        out.insert(out.end(), bytes, bytes + size);
}

} // namespace

// Preparing a statement checks its tables and columns, so this can be built only once the schema
// is up to date.
struct cSQLiteBackend::cStatements
{
    explicit cStatements(SQLite::Database& database)
        // length() and typeof() read a row's header only, never the chunk's overflow pages.
        : fPieces(database, "SELECT rowid, typeof(chunk), length(chunk) FROM chunks WHERE fileId = ? ORDER BY "
                            "chunkNumber;")
    {
        fAll.reserve(kStatementCount);
        for (const char* text : kStatementTexts)
            fAll.emplace_back(database, text);
    }
    std::vector<SQLite::Statement> fAll;
    SQLite::Statement fPieces;
    // Valid only while fAll keeps the order of kStatementTexts; the index is not checked.
    SQLite::Statement& operator[](eStatement which) { return fAll[which]; }
};

// The comma expression makes the extensions load before the database is opened. The order of the
// body matters too: page size before WAL, foreign keys before the schema transaction, prepared
// statements last.
cSQLiteBackend::cSQLiteBackend(const char* databasePath)
    : fDatabase((QIM::SQL::loadDatabaseExtensions(), databasePath), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                kBusyTimeoutMs)
{
    QIM_BACKEND_TRACE("cSQLiteBackend::cSQLiteBackend(const char *)");
    // Large pages shorten the overflow chains of 1 MiB chunks several times over; it takes effect only on a new
    // file, before WAL fixes the page size.
    fDatabase.exec("PRAGMA page_size = 65536");
    // SQLite keeps this setting per connection and ignores it inside a transaction. Without it,
    // deleting a files row would leave its chunks behind, since only the cascade removes them.
    fDatabase.exec("PRAGMA foreign_keys = ON");
    fDatabase.exec("PRAGMA journal_mode = WAL");
    upgradeSchema();
    // Keep the log near its usual size in bytes whatever the page size, so that stored chunks soon move into the
    // database file, where reads map them instead of fetching log frames through the small page cache.
    const int pageSize = fDatabase.execAndGet("PRAGMA page_size").getInt();
    // Converts the byte limit into pages: a page size of 65536 gives 62 pages, and an older file
    // with 4096 gives 1000.
    fDatabase.exec("PRAGMA wal_autocheckpoint = " +
                   std::to_string(pageSize > 0 ? std::max(1, kWalCheckpointBytes / pageSize) : 1000));
    fDatabase.exec("PRAGMA mmap_size = " + std::to_string(kMapBytes));
    fStatements = std::make_unique<cStatements>(fDatabase);
}

cSQLiteBackend::~cSQLiteBackend() = default;

// Brings the database from its recorded version to version 2, one step at a time. A new file
// starts at 0 and runs steps 1 and 2; a file at 2 goes straight to 3, which ends the loop. A file
// that records 3 or more throws, and the transaction's destructor then rolls back. A new step
// needs its own branch, with the break moved one number up.
void cSQLiteBackend::upgradeSchema()
{
    // Taking the write lock before reading the version makes two processes that open the same new
    // file take turns, so the second sees the finished tables instead of creating them again.
    SQLite::Transaction transaction(fDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    fDatabase.exec("CREATE TABLE IF NOT EXISTS meta (\n"
                   "metaVersion INTEGER,\n"
                   "version INTEGER,\n"
                   "UNIQUE(metaVersion, version)\n"
                   ");");
    // The UNIQUE constraint turns this into a no-op on later openings, so max(version) has a row
    // to find from the start.
    fDatabase.exec("INSERT OR IGNORE INTO meta VALUES (1, 0);");
    int64_t current = 0;
    {
        SQLite::Statement query(fDatabase, "SELECT max(version) FROM meta WHERE metaVersion = 1");
        if (query.executeStep())
            current = query.getColumn(0).getInt64();
    }
    // A foreign file may record the largest version there is; the next one is past every int64.
    if (current == std::numeric_limits<int64_t>::max())
        QIM_THROW(
            xIOBackendError(std::string("Unsupported version ") + std::to_string(static_cast<uint64_t>(current) + 1)));
    for (int64_t version = current + 1;; ++version) {
        if (version == 1) {
            fDatabase.exec("CREATE TABLE files (\n"
                           "id INTEGER PRIMARY KEY,\n"
                           "filePath TEXT UNIQUE,\n"
                           "fileName TEXT\n"
                           ");\n"
                           "CREATE INDEX files_name ON files(fileName);\n"
                           "CREATE TABLE chunks (\n"
                           "fileId INTEGER,\n"
                           "chunkNumber INTEGER,\n"
                           "chunk BLOB,\n"
                           "UNIQUE(fileId,chunkNumber),\n"
                           "FOREIGN KEY(fileId) REFERENCES files(id) ON DELETE CASCADE\n"
                           ");");
        } else if (version == 2) {
            fDatabase.exec("ALTER TABLE files ADD COLUMN createdTime DATETIME;\n"
                           "ALTER TABLE files ADD COLUMN modifiedTime DATETIME;\n"
                           "UPDATE files SET createdTime = CURRENT_TIMESTAMP, modifiedTime = CURRENT_TIMESTAMP;");
        } else if (version == 3) {
            break;
        } else {
            QIM_THROW(xIOBackendError(std::string("Unsupported version ") + std::to_string(version)));
        }
        // Recorded in the same transaction as the step itself, so a version number is never stored
        // without its tables and columns.
        SQLite::Statement record(fDatabase, "INSERT INTO meta VALUES (1, ?);");
        record.bind(1, version);
        record.exec();
    }
    transaction.commit();
}

// Sets id only when the name is found. Names are not unique, as files in different folders may
// share one; the first row the query returns then decides. The lock parameter shows that the
// caller already holds fMutex.
bool cSQLiteBackend::fileExists(const char* file, int64_t& id, const tLock&)
{
    QIM_BACKEND_TRACE("bool cSQLiteBackend::fileExists(const char *, int64_t &)");
    cUse query((*fStatements)[kIdOfName]);
    query->bind(1, file);
    if (!query->executeStep())
        return false;
    id = query->getColumn(0).getInt64();
    return true;
}

// An entry in fSizeCache counts as proof that the path exists and supplies the id without a query.
// Any method that changes or removes a file must therefore erase its entry.
bool cSQLiteBackend::pathExists(const char* path, int64_t& id, const tLock&)
{
    QIM_BACKEND_TRACE("bool cSQLiteBackend::pathExists(const char *, int64_t &)");
    if (const auto cached = fSizeCache.find(path); cached != fSizeCache.end()) {
        id = cached->second.second;
        return true;
    }
    cUse query((*fStatements)[kIdOfPath]);
    query->bind(1, path);
    if (!query->executeStep())
        return false;
    id = query->getColumn(0).getInt64();
    return true;
}

std::string cSQLiteBackend::fileToPath(const char* file, const tLock&)
{
    QIM_BACKEND_TRACE("std::string cSQLiteBackend::fileToPath(const char *)");
    cUse query((*fStatements)[kPathOfName]);
    query->bind(1, file);
    if (!query->executeStep())
        QIM_THROW(xReadError(file));
    return query->getColumn(0).getString();
}

bool cSQLiteBackend::fileExists(const char* file)
{
    tLock lock(fMutex);
    int64_t id = 0;
    return fileExists(file, id, lock);
}

bool cSQLiteBackend::pathExists(const char* path)
{
    tLock lock(fMutex);
    int64_t id = 0;
    return pathExists(path, id, lock);
}

void cSQLiteBackend::readFile(const char* file, std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::readFile(const char *, std::vector<uint8_t> &)");
    tLock lock(fMutex);
    int64_t id = 0;
    // Checked first so that an unknown name throws xFileNotFound; fileToPath would throw
    // xReadError for it.
    if (!fileExists(file, id, lock))
        QIM_THROW(xFileNotFound(file));
    readPathLocked(fileToPath(file, lock).c_str(), out, lock);
}

void cSQLiteBackend::readPath(const char* path, std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::readPath(const char *, std::vector<uint8_t> &)");
    tLock lock(fMutex);
    readPathLocked(path, out, lock);
}

// Appends the content to out without clearing it. Existence is checked separately because an empty
// file has no chunks, and the content query alone could not tell it from a missing one.
void cSQLiteBackend::readPathLocked(const char* path, std::vector<uint8_t>& out, const tLock& lock)
{
    int64_t id = 0;
    if (!pathExists(path, id, lock))
        QIM_THROW(xFileNotFound(path));
    cUse query((*fStatements)[kContent]);
    query->bind(1, path);
    while (query->executeStep())
        appendColumnBytes(query->getColumn(0), out);
}

void cSQLiteBackend::writePath(const char* path, const uint8_t* data, size_t size)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::writePath(const char *, const uint8_t *, size_t)");
    tLock lock(fMutex);
    writePathLocked(path, data, size, lock);
}

// Replaces the whole file: the old row goes, its chunks with it by cascade, and a new row is
// inserted, so the created time starts afresh as well. An exception before the commit leaves the
// old file in place.
void cSQLiteBackend::writePathLocked(const char* path, const uint8_t* data, size_t size, const tLock& lock)
{
    SQLite::Transaction transaction(fDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    {
        cUse remove((*fStatements)[kDeleteFile]);
        remove->bind(1, path);
        remove->exec();
    }
    const std::string now = nowText();
    int64_t id = 0;
    {
        // The block resets the statement before the commit. RETURNING leaves the insert unfinished
        // after its single step, and SQLite refuses to commit while a write statement is still
        // pending.
        cUse insert((*fStatements)[kInsertFile]);
        insert->bind(1, path);
        insert->bind(2, backendFileName(path));
        insert->bind(3, now);
        insert->bind(4, now);
        insert->executeStep();
        id = insert->getColumn(0).getInt64();
    }
    appendChunks(id, data, size, lock);
    transaction.commit();
    // Erased only after the commit: if the transaction fails, the cached size still describes the
    // stored file.
    fSizeCache.erase(path);
}

// Runs inside the caller's transaction and numbers new chunks after the highest existing one, from
// 0 for an empty file. Two and a half times kChunkSize added after chunk 3 become chunks 4, 5 and
// 6, the last one half full. A short last chunk is never topped up, so chunk sizes vary and a
// position cannot be turned into a chunk number by division. A size of 0 adds no chunk.
void cSQLiteBackend::appendChunks(int64_t id, const uint8_t* data, size_t size, const tLock&)
{
    QIM_BACKEND_TRACE("void cSQLiteBackend::appendChunks(int64_t, const uint8_t *, size_t)");
    int64_t number = 0;
    {
        cUse next((*fStatements)[kNextChunk]);
        next->bind(1, id);
        if (next->executeStep())
            number = next->getColumn(0).getInt64();
    }
    cUse insert((*fStatements)[kInsertChunk]);
    for (size_t done = 0; done < size; ++number) {
        const size_t piece = std::min(size - done, kChunkSize);
        // A statement that has run must be reset before SQLite accepts new bindings.
        insert->reset();
        insert->bind(1, id);
        insert->bind(2, number);
        // SQLite reads straight from the caller's buffer, which must stay unchanged until exec()
        // returns; the next round or the next cUse replaces the pointer before another step.
        insert->bindNoCopy(3, data + done, static_cast<int>(piece));
        insert->exec();
        done += piece;
    }
}

// A path that is not stored is no error: the delete matches no row.
void cSQLiteBackend::removePath(const char* path)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::removePath(const char *)");
    tLock lock(fMutex);
    SQLite::Transaction transaction(fDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    {
        cUse remove((*fStatements)[kDeleteFile]);
        remove->bind(1, path);
        remove->exec();
    }
    transaction.commit();
    fSizeCache.erase(path);
}

// Creates the file when the path is missing. Otherwise it adds chunks and changes only the
// modified time, both in one transaction.
void cSQLiteBackend::appendPath(const char* path, const uint8_t* data, size_t size)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::appendPath(const char *, const uint8_t *, size_t)");
    tLock lock(fMutex);
    int64_t id = 0;
    if (!pathExists(path, id, lock)) {
        writePathLocked(path, data, size, lock);
        return;
    }
    SQLite::Transaction transaction(fDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    appendChunks(id, data, size, lock);
    {
        cUse touch((*fStatements)[kTouch]);
        touch->bind(1, nowText());
        touch->bind(2, path);
        touch->exec();
    }
    transaction.commit();
    fSizeCache.erase(path);
}

// Only the files row changes; its id stays, so the chunks follow without being copied and a stream
// already open on the file goes on reading it.
void cSQLiteBackend::movePath(const char* oldPath, const char* newPath)
{
    // Needed before the removal below: with equal paths, clearing the target would delete the file
    // being moved.
    if (std::strcmp(oldPath, newPath) == 0)
        return;
    tLock lock(fMutex);
    int64_t id = 0;
    if (!pathExists(oldPath, id, lock))
        QIM_THROW(xFileNotFound(oldPath));
    // Removal of the target and the rename commit together: a failed rename keeps the target.
    SQLite::Transaction transaction(fDatabase, SQLite::TransactionBehavior::IMMEDIATE);
    {
        // filePath is unique, so the rename would fail while a file still holds the target path.
        cUse remove((*fStatements)[kDeleteFile]);
        remove->bind(1, newPath);
        remove->exec();
    }
    {
        cUse rename((*fStatements)[kRename]);
        rename->bind(1, newPath);
        rename->bind(2, backendPathFileName(newPath));
        rename->bind(3, oldPath);
        rename->exec();
    }
    transaction.commit();
    fSizeCache.erase(oldPath);
    // The target's entry would otherwise give the size and id of the file just replaced.
    fSizeCache.erase(newPath);
}

// Collects the paths first and reports them in sorted order. A file the callback removes is still
// reported if its turn comes later.
void cSQLiteBackend::scan(const std::function<void(const char*)>& callback)
{
    std::set<std::string> paths;
    {
        tLock lock(fMutex);
        cUse query((*fStatements)[kAllPaths]);
        while (query->executeStep())
            paths.insert(query->getColumn(0).getString());
    }
    // Without the lock, so that the callback may use the store.
    for (const std::string& path : paths)
        callback(path.c_str());
}

void cSQLiteBackend::listFiles(std::vector<std::string>& out, const char* extension)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::listFiles(std::vector<std::string> &, const char *)");
    listLike(kNamesLike, out, extension);
}

void cSQLiteBackend::listPaths(std::vector<std::string>& out, const char* extension)
{
    QIM_BACKEND_TRACE("virtual void cSQLiteBackend::listPaths(std::vector<std::string> &, const char *)");
    listLike(kPathsLike, out, extension);
}

// The extension comes without its dot: "txt" becomes the pattern "%.txt". LIKE ignores case for
// ASCII letters, so "A.TXT" matches too, and a % or _ in the extension acts as a wildcard. Results
// are added to out in the order the query gives them.
void cSQLiteBackend::listLike(size_t statement, std::vector<std::string>& out, const char* extension)
{
    tLock lock(fMutex);
    cUse query((*fStatements)[static_cast<eStatement>(statement)]);
    query->bind(1, extension);
    while (query->executeStep())
        out.push_back(query->getColumn(0).getString());
}

size_t cSQLiteBackend::getPathSize(const char* path)
{
    QIM_BACKEND_TRACE("virtual size_t cSQLiteBackend::getPathSize(const char *)");
    tLock lock(fMutex);
    return getPathSizeLocked(path, lock);
}

// The first call sums the chunk lengths and stores the result with the id; later calls answer from
// memory until a change erases the entry. An empty file sums to null, which reads as 0.
size_t cSQLiteBackend::getPathSizeLocked(const char* path, const tLock& lock)
{
    int64_t id = 0;
    if (!pathExists(path, id, lock))
        QIM_THROW(xFileNotFound(path));
    if (const auto cached = fSizeCache.find(path); cached != fSizeCache.end())
        return static_cast<size_t>(cached->second.first);
    int64_t size = 0;
    {
        cUse query((*fStatements)[kSize]);
        query->bind(1, path);
        if (query->executeStep())
            size = query->getColumn(0).getInt64();
    }
    fSizeCache[path] = {size, id};
    return static_cast<size_t>(size);
}

size_t cSQLiteBackend::getFileSize(const char* file)
{
    QIM_BACKEND_TRACE("virtual size_t cSQLiteBackend::getFileSize(const char *)");
    tLock lock(fMutex);
    int64_t id = 0;
    if (!fileExists(file, id, lock))
        QIM_THROW(xFileNotFound(file));
    return getPathSizeLocked(fileToPath(file, lock).c_str(), lock);
}

std::unique_ptr<iIOStream> cSQLiteBackend::streamFromFile(const char* file)
{
    std::string path;
    {
        // The block releases fMutex before the stream is built, because its constructor takes the
        // mutex itself. An unknown name throws xReadError from fileToPath.
        tLock lock(fMutex);
        path = fileToPath(file, lock);
    }
    return std::make_unique<cSQLiteStream>(*this, path.c_str());
}

std::unique_ptr<iIOStream> cSQLiteBackend::streamFromPath(const char* path)
{
    return std::make_unique<cSQLiteStream>(*this, path);
}

iIOBackend::tTimePoint cSQLiteBackend::getCreatedTime(const char* path)
{
    QIM_BACKEND_TRACE("virtual std::chrono::time_point<std::chrono::system_clock> "
                      "cSQLiteBackend::getCreatedTime(const char *)");
    return readTime(path, true);
}

iIOBackend::tTimePoint cSQLiteBackend::getModifiedTime(const char* path)
{
    QIM_BACKEND_TRACE("virtual std::chrono::time_point<std::chrono::system_clock> "
                      "cSQLiteBackend::getModifiedTime(const char *)");
    return readTime(path, false);
}

iIOBackend::tTimePoint cSQLiteBackend::readTime(const char* path, bool created)
{
    tLock lock(fMutex);
    int64_t id = 0;
    if (!pathExists(path, id, lock))
        QIM_THROW(xFileNotFound(path));
    cUse query((*fStatements)[created ? kCreatedTime : kModifiedTime]);
    query->bind(1, path);
    if (!query->executeStep())
        QIM_THROW(xIOBackendError("Unable to get created time"));
    const SQLite::Column time = query->getColumn(0);
    // A null column is passed on as a null pointer, for which parseTime throws. The text belongs
    // to the statement, so it has to be parsed before query goes out of scope.
    return parseTime(time.isNull() ? nullptr : time.getText());
}

// Looks the path up once, and from then on the stream works by id. It keeps a reference to the
// store, which must outlive it.
cSQLiteBackend::cSQLiteStream::cSQLiteStream(cSQLiteBackend& store, const char* path) : fStore(store)
{
    QIM_BACKEND_TRACE("cSQLiteBackend::cSQLiteStream::cSQLiteStream(cSQLiteBackend &, const char *)");
    tLock lock(fStore.fMutex);
    cUse query((*fStore.fStatements)[kIdOfPath]);
    query->bind(1, path);
    if (!query->executeStep())
        QIM_THROW(xFileNotFound(path));
    fFileId = query->getColumn(0).getInt64();
}

// Changes with every commit to the database, by this connection or another; read inside a transaction.
uint64_t cSQLiteBackend::cSQLiteStream::changeStamp() const
{
    sqlite3* handle = fStore.fDatabase.getHandle();
    unsigned int dataVersion = 0;
    sqlite3_file_control(handle, "main", SQLITE_FCNTL_DATA_VERSION, &dataVersion);
    // Puts the low 32 bits of this connection's count of changed rows above the data version: 5
    // changes and version 3 give 0x500000003. Writes to other files alter it too, which costs a
    // reload but no wrong data.
    return (static_cast<uint64_t>(sqlite3_total_changes64(handle)) << 32) ^ dataVersion;
}

// Lists the file's chunks with their row ids and start offsets: sizes 100, 50 and 30 give starts
// 0, 100 and 150.
void cSQLiteBackend::cSQLiteStream::loadPieces(const tLock&)
{
    fPieces.clear();
    fPiecesLoaded = true;
    cUse query(fStore.fStatements->fPieces);
    query->bind(1, fFileId);
    size_t start = 0;
    bool first = true;
    while (query->executeStep()) {
        if (first) {
            // Taken after the first step because that step opens the read snapshot; the stamp then
            // belongs to the very rows being listed.
            fPiecesStamp = changeStamp();
            first = false;
        }
        // For text, length() counts characters rather than bytes, so the offsets that follow would
        // be wrong.
        if (std::strcmp(query->getColumn(1).getText(), "blob") != 0) {
            fPiecesUsable = false;
            return;
        }
        const auto size = static_cast<size_t>(query->getColumn(2).getInt64());
        fPieces.push_back({query->getColumn(0).getInt64(), start, size});
        start += size;
    }
    // A file without chunks never enters the loop but still needs a stamp.
    if (first)
        fPiecesStamp = changeStamp();
}

// Appends up to count bytes from fPosition and advances it; a smaller result means the end was
// reached, and 0 that nothing was left. The mutex is held only while a chunk is fetched, not while
// bytes are copied from the one in memory.
size_t cSQLiteBackend::cSQLiteStream::read(size_t count, std::vector<uint8_t>& out)
{
    if (count == 0)
        return 0;
    QIM_BACKEND_TRACE("virtual size_t cSQLiteBackend::cSQLiteStream::read(size_t, std::vector<uint8_t> &)");
    size_t total = 0;
    while (total < count) {
        // A negative fChunkStart means no chunk is held; testing it first keeps it from being cast
        // to a huge size_t.
        const auto inChunk = [this] {
            return fChunkStart >= 0 && fPosition >= static_cast<size_t>(fChunkStart) &&
                   fPosition < static_cast<size_t>(fChunkStart) + fChunk.size();
        };
        if (!inChunk()) {
            tLock lock(fStore.fMutex);
            if (!fPiecesLoaded)
                loadPieces(lock);
            if (!fPiecesUsable || !fetchPiece(lock))
                fetchThroughQuery(lock);
            // A fetch that still does not cover the position means the end of the file.
            if (!inChunk())
                break;
        }
        const size_t offset = fPosition - static_cast<size_t>(fChunkStart);
        // With a chunk of 50 bytes at 100, position 120 and 40 bytes wanted, the offset is 20 and
        // 30 bytes are copied; the next round fetches the chunk at 150 for the other 10.
        const size_t piece = std::min(count - total, fChunk.size() - offset);
        out.insert(out.end(), fChunk.begin() + static_cast<ptrdiff_t>(offset),
                   fChunk.begin() + static_cast<ptrdiff_t>(offset + piece));
        fPosition += piece;
        total += piece;
    }
    return total;
}

// Fetches the chunk at fPosition straight from its row: no query over the chunks before it. False when the file's
// rows are not what this store writes; the chunk query answers from then on. The blob handle is closed before
// returning: an open one would keep a read snapshot that makes this connection's next write fail instead of wait.
bool cSQLiteBackend::cSQLiteStream::fetchPiece(const tLock& lock)
{
    // Also bounds the loop: once set, every branch below returns, so there are at most two passes.
    bool fresh = false; // the pieces were loaded within this fetch's snapshot
    const auto reload = [&] {
        loadPieces(lock);
        fresh = true;
    };
    for (;;) {
        // Finds the first piece that starts after the position; the one before it is the
        // candidate. With starts 0, 100 and 150, position 100 finds 150 and steps back to 100.
        // Among pieces with equal starts this picks the last, which skips empty chunks before it.
        const auto next = std::upper_bound(fPieces.begin(), fPieces.end(), fPosition,
                                           [](size_t position, const cPiece& p) { return position < p.fStart; });
        if (next == fPieces.begin() || fPosition >= std::prev(next)->fStart + std::prev(next)->fSize) {
            // Past the known end: the file may have grown since the pieces were loaded.
            if (!fresh) {
                reload();
                continue;
            }
            fChunk.clear();
            fChunkStart = -1;
            return true;
        }
        const cPiece& piece = *std::prev(next);
        sqlite3_blob* blob = nullptr;
        // Can fail when the listed row has since been deleted, so an old list is reloaded once
        // before giving up on this way of reading.
        if (sqlite3_blob_open(fStore.fDatabase.getHandle(), "main", "chunks", "chunk", piece.fRow, 0, &blob) !=
            SQLITE_OK) {
            sqlite3_blob_close(blob);
            if (fresh)
                return fPiecesUsable = false;
            reload();
            continue;
        }
        // Compared only after the blob is open, because the open handle holds the snapshot: an
        // equal stamp then vouches for the bytes about to be read. Checked earlier, a commit could
        // slip in between.
        if (!fresh && changeStamp() != fPiecesStamp) {
            sqlite3_blob_close(blob);
            reload();
            continue;
        }
        const cPiece found = piece;
        // The buffer is sized from the list, so a row of another length must not be read into it.
        bool read = static_cast<size_t>(sqlite3_blob_bytes(blob)) == found.fSize;
        if (read) {
            fChunk.resize(found.fSize);
            read = sqlite3_blob_read(blob, fChunk.data(), static_cast<int>(found.fSize), 0) == SQLITE_OK;
        }
        sqlite3_blob_close(blob);
        if (!read) {
            fChunk.clear();
            fChunkStart = -1;
            return fPiecesUsable = false;
        }
        fChunkStart = static_cast<int64_t>(found.fStart);
        return true;
    }
}

// Replaces the held chunk with the one the running-total query finds for fPosition. If that chunk
// ends before the position, or the file has none, the caller's check fails and reading stops.
void cSQLiteBackend::cSQLiteStream::fetchThroughQuery(const tLock&)
{
    cUse query((*fStore.fStatements)[kChunkAt]);
    query->bind(1, fFileId);
    // A position above INT64_MAX would turn negative in the cast and match the wrong rows.
    query->bind(2, static_cast<int64_t>(std::min<size_t>(fPosition, INT64_MAX)));
    fChunk.clear();
    fChunkStart = 0;
    if (query->executeStep()) {
        appendColumnBytes(query->getColumn(0), fChunk);
        // The first chunk has a null running total, which reads as 0, its true start.
        fChunkStart = std::max<int64_t>(0, query->getColumn(1).getInt64());
    }
}

// Opening and upgrading happen in the constructor, so a database that cannot be opened or has an
// unsupported version throws here.
std::unique_ptr<iIOBackend> createSQLiteBackend(const char* databasePath)
{
    return std::make_unique<cSQLiteBackend>(databasePath);
}
