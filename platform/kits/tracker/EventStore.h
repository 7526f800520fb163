#pragma once
// The emitter's store of tracked events not yet delivered: one SQLite table, oldest first, capped so that a
// collector that cannot be reached for weeks does not fill the disk. The file is private to the user (0600); a
// file that SQLite cannot read as this store is replaced by a new one. Every call takes the store's own lock, so
// the tracking thread and the sending thread may share it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

class EventStore
{
public:
    static constexpr size_t kDefaultMaxEvents = 10000;

    struct Row
    {
        int64_t id = 0;
        std::string payload;
    };

    // An empty path or ":memory:" keeps the events in memory only. A file that cannot be opened or made falls back
    // to memory (traced at ERROR), so tracking never fails for want of a store.
    explicit EventStore(const std::string& path, size_t max_events = kDefaultMaxEvents);
    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    // Appends one event; beyond the cap the oldest events go.
    void add(const std::string& payload);
    // The oldest events, at most limit of them.
    std::vector<Row> oldest(size_t limit);
    // The number of rows that were there to remove.
    size_t remove(const std::vector<int64_t>& ids);
    size_t size();

    // The database actually in use (":memory:" after a fall-back).
    std::string path();

private:
    void open(const std::string& path);
    void openFresh(const std::string& path);
    void useMemory(const std::string& path, const std::exception& e);
    void dropOldest();
    // Runs work on the database; damage found on the way replaces the file, and work runs again on the new one.
    template <typename tWork> auto recovering(tWork work) -> decltype(work());

    std::mutex fMutex;
    // Guarded by fMutex, as is everything below.
    std::unique_ptr<SQLite::Database> fDb;
    std::string fPath;
    size_t fMaxEvents;
    size_t fCount = 0;
    // Set while the store is at its cap and dropping, so that a run of drops is traced once.
    bool fDropping = false;
};
