#include "platform/kits/tracker/EventStore.h"

#include "platform/kits/tracker/TrackerLog.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMemory = ":memory:";
constexpr const char* kSchema = "CREATE TABLE events (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)";

bool inMemory(const std::string& path)
{
    return path.empty() || path == kMemory;
}

// The file itself cannot be had: replacing it would not help.
struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// SQLite gives its journal the database file's mode, so making the file first keeps both private.
void makePrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(std::string("cannot open the file: ") + std::strerror(errno));
    const int chmodResult = ::fchmod(fd, 0600);
    const int chmodErrno = errno;
    ::close(fd);
    if (chmodResult != 0)
        throw FileError(std::string("cannot make the file private: ") + std::strerror(chmodErrno));
}

void removeFiles(const std::string& path)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(path + suffix, ignored);
}

std::unique_ptr<SQLite::Database> openDatabase(const std::string& path, size_t& count)
{
    if (!inMemory(path))
        makePrivateFile(path);
    auto db = std::make_unique<SQLite::Database>(inMemory(path) ? kMemory : path.c_str(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(5000);
    // Tracking runs on the GUI's thread: a write-ahead log without a sync per event keeps it from waiting on the
    // disk. A power cut may lose the last events, which analytics can afford.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=NORMAL");
    // Damage that SQLite notices only when it reads a page shows here rather than on the sending thread.
    const std::string check = db->execAndGet("PRAGMA quick_check(1)").getString();
    if (check != "ok")
        throw std::runtime_error("integrity check: " + check);
    db->exec(std::string(kSchema).insert(13, "IF NOT EXISTS "));
    // Anything else in the file (another table of that name, views, triggers that act on our deletes) makes it
    // somebody else's database.
    SQLite::Statement schema(*db, "SELECT type, name, sql FROM sqlite_master");
    int entries = 0;
    bool ours = false;
    while (schema.executeStep()) {
        ++entries;
        ours = schema.getColumn(0).getString() == "table" && schema.getColumn(1).getString() == "events" &&
               schema.getColumn(2).getString() == kSchema;
    }
    if (entries != 1 || !ours)
        throw std::runtime_error("not an event store");
    count = static_cast<size_t>(db->execAndGet("SELECT COUNT(*) FROM events").getInt64());
    return db;
}

void traceDamage(const std::string& path, const std::exception& e)
{
    tracker_log(TrackerLogLevel::error,
                "Analytics event store " + path + " is damaged (" + e.what() + "); starting a new one");
}

bool isDamage(const SQLite::Exception& e)
{
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

} // namespace

EventStore::EventStore(const std::string& path, size_t max_events) : fMaxEvents(max_events)
{
    std::lock_guard<std::mutex> lock(fMutex);
    open(path);
}

EventStore::~EventStore() = default;

void EventStore::open(const std::string& path)
{
    try {
        fDb = openDatabase(path, fCount);
        fPath = inMemory(path) ? kMemory : path;
        return;
    } catch (const FileError& e) {
        useMemory(path, e);
        return;
    } catch (const std::exception& e) {
        traceDamage(path, e);
    }
    openFresh(path);
}

template <typename tWork> auto EventStore::recovering(tWork work) -> decltype(work())
{
    try {
        return work();
    } catch (const SQLite::Exception& e) {
        if (!isDamage(e) || inMemory(fPath))
            throw;
        traceDamage(fPath, e);
        openFresh(fPath);
    }
    return work();
}

void EventStore::useMemory(const std::string& path, const std::exception& e)
{
    tracker_log(TrackerLogLevel::error,
                "Analytics event store " + path + " cannot be used (" + e.what() + "); keeping events in memory");
    fDb = openDatabase(kMemory, fCount);
    fPath = kMemory;
}

void EventStore::openFresh(const std::string& path)
{
    fDb.reset();
    if (!inMemory(path))
        removeFiles(path);
    try {
        fDb = openDatabase(path, fCount);
        fPath = path;
    } catch (const std::exception& e) {
        useMemory(path, e);
    }
}

void EventStore::add(const std::string& payload)
{
    std::lock_guard<std::mutex> lock(fMutex);
    recovering([&] {
        SQLite::Statement insert(*fDb, "INSERT INTO events (payload) VALUES (?)");
        insert.bind(1, payload);
        insert.exec();
    });
    ++fCount;
    if (fCount > fMaxEvents)
        dropOldest();
}

void EventStore::dropOldest()
{
    // The count is this object's (counting the table would read all of it on every event): rows that another
    // store object on the same file adds are seen from the next open on.
    SQLite::Statement drop(*fDb, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?)");
    drop.bind(1, static_cast<int64_t>(fCount - fMaxEvents));
    const int dropped = drop.exec();
    fCount -= static_cast<size_t>(dropped);
    if (!fDropping)
        tracker_log(TrackerLogLevel::error, "Analytics event store is full (" + std::to_string(fMaxEvents) +
                                                " events): dropping the oldest events");
    fDropping = true;
}

std::vector<EventStore::Row> EventStore::oldest(size_t limit)
{
    std::lock_guard<std::mutex> lock(fMutex);
    return recovering([&] {
        std::vector<Row> rows;
        SQLite::Statement select(*fDb, "SELECT id, payload FROM events ORDER BY id LIMIT ?");
        select.bind(1, static_cast<int64_t>(limit));
        while (select.executeStep())
            rows.push_back(Row{select.getColumn(0).getInt64(), select.getColumn(1).getString()});
        return rows;
    });
}

size_t EventStore::remove(const std::vector<int64_t>& ids)
{
    if (ids.empty())
        return 0;
    std::lock_guard<std::mutex> lock(fMutex);
    SQLite::Transaction transaction(*fDb);
    SQLite::Statement erase(*fDb, "DELETE FROM events WHERE id = ?");
    size_t removed = 0;
    for (const int64_t id : ids) {
        erase.bind(1, id);
        removed += static_cast<size_t>(erase.exec());
        erase.reset();
    }
    transaction.commit();
    fCount -= std::min(fCount, removed);
    if (fCount < fMaxEvents)
        fDropping = false;
    return removed;
}

size_t EventStore::size()
{
    std::lock_guard<std::mutex> lock(fMutex);
    return static_cast<size_t>(fDb->execAndGet("SELECT COUNT(*) FROM events").getInt64());
}

std::string EventStore::path()
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fPath;
}
