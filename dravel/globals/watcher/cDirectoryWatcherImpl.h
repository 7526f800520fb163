#pragma once
// The Linux event source of the directory watcher: one inotify descriptor with a watch on every folder below every
// watched root, read by one monitor thread that turns kernel events into raw records in the watcher's
// notification buffer. Owned by its watcher, which outlives it and holds its pathsMutex around every public call.

#include "dravel/globals/watcher/cDirectoryWatcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/types.h>

struct inotify_event;

namespace QIM::FileSystem {

// The path without one trailing '/', the root itself left as it is.
inline std::string withoutTrailingSeparator(std::string text)
{
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

class cDirectoryWatcher::Impl
{
public:
    explicit Impl(cDirectoryWatcher& owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Returns why the event stream could not be made, or an empty text when it runs.
    std::string startMonitoring();
    void stopMonitoring();
    void addPaths(std::set<boost::filesystem::path> paths);
    void removePaths(std::set<boost::filesystem::path> paths);

    // Test hook, run by the monitor thread before each wait for events; set it only while the Impl is stopped.
    void setMonitorHook(std::function<void()> hook) { fMonitorHook = std::move(hook); }
    // Test hook in place of inotify_add_watch, to reach the watch limit; set it only while the Impl is stopped.
    using tAddWatch = int (*)(int fd, const char* path, uint32_t mask);
    void setAddWatch(tAddWatch addWatch) { fAddWatch = addWatch; }
    // Test hooks in place of inotify_init1 and poll, to make them fail; set them only while the Impl is stopped.
    using tInit = int (*)(int flags);
    void setInit(tInit init) { fInit = init; }
    using tPoll = int (*)(pollfd* fds, nfds_t count, int timeout);
    void setPoll(tPoll poll) { fPoll = poll; }
    // The number of folders watched now.
    size_t watchCount() const;
    // Whether the monitor thread ended on a failed wait: no event arrives any more until a restart.
    bool failed() const { return fFailed; }

private:
    using tInode = std::pair<dev_t, ino_t>;
    struct cWatch
    {
        std::string path;
        tInode inode;
    };
    // Errors found while the watch lock was held, reported once it is released.
    struct cPendingErrors
    {
        bool watchLimit = false;
    };

    // With fMutex held: wakes and joins the monitor thread and closes the descriptors.
    void endMonitorThread();
    void monitorLoop();
    void readEvents();
    // Both return the number of stream errors found, to be reported once the watch lock is released.
    int handleEvent(const inotify_event& event, std::vector<cFileAttribute>& batch);
    int watchNewFolder(const std::string& folder, std::vector<cFileAttribute>& batch);
    static bool linksToFolder(const std::string& path);
    void push(std::vector<cFileAttribute>& batch, std::string path, eActionType kind);
    void deliver(std::vector<cFileAttribute>& batch);
    void reportStreamError();

    // Called with fWatchMutex held. Adds the watches missing in the tree below folder. Items that appeared before
    // their folder's watch send no event: with a batch, every entry of a newly watched folder is queued as Added,
    // and so is a newly watched folder that no listing queued.
    void watchTree(const std::string& folder, cPendingErrors& errors, std::vector<cFileAttribute>* batch = nullptr);
    // keepCovered keeps the watches that another remaining root still covers.
    void unwatchUnder(const std::string& folder, bool keepCovered);
    void renameWatches(const std::string& from, const std::string& to);
    bool liesInRoot(const std::string& folder) const;

    cDirectoryWatcher& fOwner;
    std::mutex fMutex; // serialises start, stop, add and remove

    int fInotify = -1; // open while monitoring; set and closed only under fMutex with the thread joined
    int fWake = -1;    // eventfd that ends the monitor thread's wait
    std::vector<std::thread> fThreads;
    std::atomic<bool> fStop{false};
    std::function<void()> fMonitorHook;
    tAddWatch fAddWatch;
    tInit fInit;
    tPoll fPoll;
    std::atomic<bool> fFailed{false}; // set by the monitor thread, cleared by start and stop

    // The watch maps are shared by the caller's thread (path changes) and the monitor thread (new folders, moves).
    mutable std::mutex fWatchMutex;
    std::unordered_map<int, cWatch> fWatches;      // guarded by fWatchMutex
    std::set<tInode> fWatchedInodes;               // guarded by fWatchMutex
    std::set<std::string> fRoots;                  // guarded by fWatchMutex: the roots being watched
    std::map<uint32_t, std::string> fMovedFolders; // monitor thread only: folders moved away, by cookie
};

} // namespace QIM::FileSystem
