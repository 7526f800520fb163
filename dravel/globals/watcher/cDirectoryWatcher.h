#pragma once
// The directory watcher: keeps watched root folders in step with an in-memory database of every item below them
// and turns changes on disk into change records for its owner (the resource monitor), which holds it as a member.
// The platform event source is the nested Impl (cDirectoryWatcherImpl.h); everything here is portable.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/filesystem/path.hpp>

namespace QIM::FileSystem {

// The numbers reach the owner and are part of the interface.
enum eActionType : int32_t
{
    None = 0,
    Added = 1,
    Removed = 2,
    Modified = 3,
    RenamedFrom = 4,
    RenamedTo = 5
};

enum eMonitorState : int32_t
{
    Idle = 0,
    Starting = 1,
    Monitoring = 2,
    Stopping = 3
};

// One file or folder, or one change of one. While a raw event waits in the notification buffer, path is absolute
// and rootPath empty; everywhere else path is relative to rootPath.
struct cFileAttribute
{
    boost::filesystem::path rootPath;
    boost::filesystem::path path;
    int64_t timestamp = 0;
    int64_t size = 0;
    bool isDirectory = false;
    int32_t actionType = None;
};

using FileAttributeDb = std::unordered_map<std::wstring, cFileAttribute>;

struct cFileInformation
{
    int64_t size = 0;
    bool isDirectory = false;
    int64_t timestamp = 0;
};

struct cDirectoryWatcherTestAccess;

class cDirectoryWatcher
{
public:
    class Impl;
    using tErrorCallback = std::function<void(bool needsResync, std::string message)>;
    static constexpr size_t kNotificationBufferCapacity = 65535;

    cDirectoryWatcher(FileAttributeDb database, std::function<void()> onlineListener, tErrorCallback errorCallback,
                      std::vector<std::string> extensions, bool debugLoggingEnabled);
    ~cDirectoryWatcher();
    cDirectoryWatcher(const cDirectoryWatcher&) = delete;
    cDirectoryWatcher& operator=(const cDirectoryWatcher&) = delete;

    void addPaths(const std::set<boost::filesystem::path>& paths);
    void removePaths(const std::set<boost::filesystem::path>& paths);
    void updatePaths(const std::set<boost::filesystem::path>& paths);

    bool pathContains(const boost::filesystem::path& root, const boost::filesystem::path& path) const;
    cFileInformation getFileInformation(const boost::filesystem::path& path) const;

    // The caller holds cacheMutex.
    void addToInternalCache(const cFileAttribute& attribute);
    std::vector<boost::filesystem::path> initPathsToScan(const boost::filesystem::path& path,
                                                         const boost::filesystem::path& root);
    std::vector<cFileAttribute> addAllInPath(const boost::filesystem::path& path, const boost::filesystem::path& root,
                                             const std::function<void(float)>& progress);
    void debugLogging(const cFileAttribute& attribute);
    std::wstring cacheKey(const cFileAttribute& attribute) const;

    // Live monitoring: both return the state after the call; a start whose event stream cannot be made reports
    // why through errorCallback and returns Idle.
    int startMonitoring();
    int stopMonitoring();
    int getState() const { return state.load(); }
    // Hands over every record collected since the last call, oldest first.
    std::vector<cFileAttribute> getOnlineNotifications();
    // Records the owner produced itself, given out as if the notifier had settled them.
    void notifyOnlineListeners(std::vector<cFileAttribute> records);
    // Applies one settled record to the cache and gives out the records that result; attribute is updated.
    void addOnlineNotification(cFileAttribute& attribute);

    // Offline scan and resynchronisation.
    using tScanProgress =
        std::function<void(float fraction, int rootIndex, int rootCount, boost::filesystem::path root)>;
    std::vector<cFileAttribute> getOfflineNotifications(const tScanProgress& progress);
    std::vector<cFileAttribute> scanChangesInPath(FileAttributeDb& database, const boost::filesystem::path& path,
                                                  const boost::filesystem::path& root,
                                                  const std::function<void(float)>& progress);
    void resyncInternalDb(FileAttributeDb database);
    // After a resync was asked for, the cache is first brought level with the disk; throws std::runtime_error when
    // live monitoring runs but its event stream has ended.
    std::vector<cFileAttribute> resyncExternalDb(FileAttributeDb database);

private:
    friend struct cDirectoryWatcherTestAccess;

    // The notifier thread's body and the settling of one raw record; pendingRename is the thread's held
    // RenamedFrom half.
    void processNotifications();
    // Ends the notifier threads: they drain what is queued first.
    void endNotifierThreads();
    void processEntry(cFileAttribute& entry, cFileAttribute& pendingRename);
    void requeueRenamedChildren(const cFileAttribute& from, const cFileAttribute& to);
    // Matches a raw record's absolute path to its watched root; false when it lies in none or is a root.
    bool matchRoot(cFileAttribute& entry);
    std::set<boost::filesystem::path> roots();
    void appendOnline(const std::vector<cFileAttribute>& records);

    bool isFilteredOut(const boost::filesystem::path& path, bool isDirectory) const;
    void reportError(bool needsResync, const std::string& message) const;
    // The loop shared by the walk and the comparison: breadth-first from initPathsToScan, one stat per item,
    // unreadable items reported as "Error in " + operation, filtered items skipped; visit (item, information,
    // index, work-list length) says whether a folder is to be entered.
    using tVisit = std::function<bool(const boost::filesystem::path&, const cFileInformation&, size_t, size_t)>;
    // (device, inode) of the folders a walk or comparison has entered; the root counts as entered, so a link to
    // an ancestor ends. A comparison shares its set with the walks it starts.
    using tEnteredFolders = std::set<std::pair<uint64_t, uint64_t>>;
    void walkWorkList(const boost::filesystem::path& path, const boost::filesystem::path& root, const char* operation,
                      const std::function<void(float)>& progress, const tVisit& visit, tEnteredFolders& entered);
    std::vector<cFileAttribute> addAllInPath(const boost::filesystem::path& path, const boost::filesystem::path& root,
                                             const std::function<void(float)>& progress, tEnteredFolders& entered);
    // On the notifier thread: asks for a resync and swallows whatever the callback throws.
    void reportThreadError(const std::string& message) const;

    std::set<boost::filesystem::path> watchedPaths; // changed only by the back end under pathsMutex
    std::mutex pathsMutex;

    std::vector<cFileAttribute> onlineNotifications; // guarded by onlineMutex
    std::mutex onlineMutex;

    boost::circular_buffer<cFileAttribute> notificationBuffer; // guarded by bufferMutex, shared with the back end
    std::mutex bufferMutex;
    std::condition_variable bufferCondition;

    std::vector<std::thread> notifierThreads; // owned by the threads that start and stop monitoring
    std::function<void()> beforeWaitHook;     // test hook: run by the notifier, buffer lock held, before it waits
    std::atomic<bool> stopRequested{false};
    // Set whenever a resync is asked for (live events were lost), cleared when an offline scan levels the cache.
    mutable std::atomic<bool> liveEventsLost{false};
    std::atomic<eMonitorState> state{Idle};

    std::recursive_mutex cacheMutex;
    FileAttributeDb internalCache; // guarded by cacheMutex

    const std::vector<std::string> extensions;
    std::function<void()> onlineListener;
    tErrorCallback errorCallback;
    std::ofstream debugLogFile; // written by whoever holds cacheMutex
    const bool debugLoggingEnabled;

    std::unique_ptr<Impl> impl;
};

} // namespace QIM::FileSystem
