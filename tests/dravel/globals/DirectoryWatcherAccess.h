#pragma once
// Test-only access to a directory watcher's insides: its inotify back end, driven under the watcher's paths lock
// as the watcher itself would, and its notification buffer, read directly while no notifier runs. A real
// temporary tree with a canonical root, so that the paths the system reports match the ones the test builds.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace QIM::FileSystem {

struct cDirectoryWatcherTestAccess
{
    static cDirectoryWatcher::Impl& impl(cDirectoryWatcher& w) { return *w.impl; }
    static void start(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.pathsMutex);
        w.impl->startMonitoring();
    }
    static void stop(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.pathsMutex);
        w.impl->stopMonitoring();
    }
    static std::set<boost::filesystem::path> watchedPaths(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.pathsMutex);
        return w.watchedPaths;
    }
    static std::vector<cFileAttribute> buffer(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.bufferMutex);
        return {w.notificationBuffer.begin(), w.notificationBuffer.end()};
    }
    static std::vector<cFileAttribute> takeBuffer(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.bufferMutex);
        std::vector<cFileAttribute> out(w.notificationBuffer.begin(), w.notificationBuffer.end());
        w.notificationBuffer.clear();
        return out;
    }
    static size_t bufferCapacity(cDirectoryWatcher& w) { return w.notificationBuffer.capacity(); }
    static void fillBuffer(cDirectoryWatcher& w, size_t count)
    {
        std::lock_guard<std::mutex> lock(w.bufferMutex);
        for (size_t i = w.notificationBuffer.size(); i < count; ++i)
            w.notificationBuffer.push_back(cFileAttribute{{}, "/filler/" + std::to_string(i), 0, 0, false, Added});
    }
    // Waits (bounded) until the buffer holds a record that matches; true when it came.
    template <typename tPredicate>
    static bool waitForRecord(cDirectoryWatcher& w, tPredicate matches,
                              std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(w.bufferMutex);
        return w.bufferCondition.wait_for(lock, limit, [&] {
            for (const auto& r : w.notificationBuffer)
                if (matches(r))
                    return true;
            return false;
        });
    }
    static FileAttributeDb cache(cDirectoryWatcher& w)
    {
        std::lock_guard<std::recursive_mutex> lock(w.cacheMutex);
        return w.internalCache;
    }
    static std::recursive_mutex& cacheMutex(cDirectoryWatcher& w) { return w.cacheMutex; }
    static std::mutex& pathsMutex(cDirectoryWatcher& w) { return w.pathsMutex; }
    static bool isFilteredOut(const cDirectoryWatcher& w, const boost::filesystem::path& p, bool folder)
    {
        return w.isFilteredOut(p, folder);
    }
    static eMonitorState state(const cDirectoryWatcher& w) { return w.state; }
    // Set it only while no notifier runs.
    static void setBeforeWaitHook(cDirectoryWatcher& w, std::function<void()> hook) { w.beforeWaitHook = hook; }
    static size_t notifierThreadCount(const cDirectoryWatcher& w) { return w.notifierThreads.size(); }
    // Queues records as the back end does: all under one lock, one signal each.
    static void push(cDirectoryWatcher& w, const std::vector<cFileAttribute>& records)
    {
        {
            std::lock_guard<std::mutex> lock(w.bufferMutex);
            for (const auto& r : records)
                w.notificationBuffer.push_back(r);
        }
        for (size_t i = 0; i < records.size(); ++i)
            w.bufferCondition.notify_one();
    }
    // Waits (bounded) until the notifier has settled everything queued: an entry leaves the buffer only when it
    // is finished, and a held rename half is given out before the buffer lock is released.
    static bool settled(cDirectoryWatcher& w, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(w.bufferMutex);
                if (w.notificationBuffer.empty())
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

} // namespace QIM::FileSystem

namespace DravelTest {

using QIM::FileSystem::cDirectoryWatcherTestAccess;

// Error callback reports, safe to read from the test thread while the monitor thread adds to them.
struct cErrorLog
{
    mutable std::mutex mutex;
    std::vector<std::pair<bool, std::string>> reports;

    QIM::FileSystem::cDirectoryWatcher::tErrorCallback callback()
    {
        return [this](bool resync, std::string message) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(resync, std::move(message));
        };
    }
    std::vector<std::pair<bool, std::string>> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (all().size() < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// A temporary tree whose root is the canonical path of the folder.
struct cWatchTree
{
    cTempDir dir;
    std::string root = std::filesystem::canonical(dir.path()).string();

    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void write(const std::string& relative, const std::string& text = "x") const
    {
        std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
        std::ofstream(at(relative), std::ios::binary) << text;
    }
    void mkdir(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
};

// A raw record as the back end queues it.
inline QIM::FileSystem::cFileAttribute raw(const std::string& absolute, int32_t kind)
{
    QIM::FileSystem::cFileAttribute r;
    r.path = absolute;
    r.actionType = kind;
    return r;
}

// Holds the back end's monitor thread before its first wait until released, so that only pushed records reach
// the notifier.
struct cGate
{
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        condition.notify_all();
    }
};

// Records as (relative path, kind), in their order.
using tSummary = std::vector<std::pair<std::string, int32_t>>;
inline tSummary summary(const std::vector<QIM::FileSystem::cFileAttribute>& records)
{
    tSummary out;
    for (const auto& r : records)
        out.emplace_back(r.path.string(), r.actionType);
    return out;
}

inline bool sameRecord(const QIM::FileSystem::cFileAttribute& r, const std::string& path, int32_t kind)
{
    return r.path.string() == path && r.actionType == kind;
}

} // namespace DravelTest
