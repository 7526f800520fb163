/*
 * Keeps a cache of the items below a set of root folders and reports how the disk departs from it.
 * While monitoring, a notifier thread takes entries off notificationBuffer, checks them against
 * the cache and collects records for getOnlineNotifications(). Offline, a walk of the disk is
 * compared with the cache; resyncExternalDb() compares the cache with a database of the caller's.
 * cacheMutex guards the cache, bufferMutex the buffer, onlineMutex the collected records and
 * pathsMutex the roots. Where this code nests them, bufferMutex comes before cacheMutex, and
 * cacheMutex before onlineMutex or pathsMutex.
 */
#include "dravel/globals/watcher/cDirectoryWatcher.h"

#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/io/quoted.hpp>
#include <sys/stat.h>

namespace QIM::FileSystem {

namespace {

// Cache keys and path lengths are measured in this wide form. An offset must not come from the
// UTF-8 text, where a non-ASCII character takes several bytes.
std::wstring wide(const boost::filesystem::path& p)
{
    return ConvertToWideStringFromUTF8(p.string().c_str());
}

// rootPath joined with path as one further element.
boost::filesystem::path fullPath(const cFileAttribute& a)
{
    // With one side empty the other is returned as it is, so no stray separator gets into a cache
    // key.
    if (a.rootPath.empty())
        return a.path;
    if (a.path.empty())
        return a.rootPath;
    return boost::filesystem::path(a.rootPath.string() + "/" + a.path.string());
}

// Device and inode number together identify an item whichever path led to it, which lets a walk
// notice a folder it has already entered.
struct cStat
{
    cFileInformation info;
    std::pair<uint64_t, uint64_t> inode;
};

cStat statItem(const boost::filesystem::path& p)
{
    struct stat st;
    // stat() follows links: a link is described by its target, and a dangling link fails here.
    if (::stat(p.c_str(), &st) != 0) {
        const std::string message =
            "Get file information failed: " + std::string(std::strerror(errno)) + ": " + p.string();
        QIM_THROW(std::runtime_error(message));
    }
    cStat result;
    result.info.isDirectory = S_ISDIR(st.st_mode);
    // Folders get size 0 and times lose their fraction of a second, so comparisons work on whole
    // seconds and ignore what a file system says about a folder's size.
    result.info.size = result.info.isDirectory ? 0 : static_cast<int64_t>(st.st_size);
    result.info.timestamp = static_cast<int64_t>(st.st_mtim.tv_sec);
    result.inode = {st.st_dev, st.st_ino};
    return result;
}

// Whether nothing is there any more, not even a link.
bool vanished(const boost::filesystem::path& p)
{
    struct stat st;
    // lstat() looks at the link itself, so a dangling link is still there. ENOTDIR means that a
    // parent is no longer a folder. Other failures, such as denied access, do not count as
    // vanished.
    return ::lstat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Unreadable counts as gone.
bool existsNow(const boost::filesystem::path& p)
{
    boost::system::error_code ec;
    // Follows links, so a dangling link counts as gone here, unlike in vanished().
    const auto status = boost::filesystem::status(p, ec);
    return !ec && status.type() != boost::filesystem::file_not_found;
}

bool tracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Whether key names an item inside the folder whose key is folder.
bool liesInside(const std::wstring& key, const std::wstring& folder)
{
    // The separator must follow the folder's key directly: "/a/b/c" lies inside "/a/b", while
    // "/a/bc" and "/a/b" itself do not. The size test comes first, so the index stays in range.
    return key.size() > folder.size() && key[folder.size()] == L'/' && key.compare(0, folder.size(), folder) == 0;
}

// path without the root and its separator, as UTF-8.
std::string relativeTo(const std::wstring& path, size_t rootLength)
{
    // For the root "/a" of length 2, "/a/b" gives "b". The path must be longer than the root,
    // because substr() throws when its start lies past the end.
    return ConvertToUTF8(path.substr(rootLength + 1));
}

} // namespace

cDirectoryWatcher::cDirectoryWatcher(FileAttributeDb database, std::function<void()> onlineListener,
                                     tErrorCallback errorCallback, std::vector<std::string> extensions,
                                     bool debugLoggingEnabled)
    : notificationBuffer(kNotificationBufferCapacity), internalCache(std::move(database)),
      extensions(std::move(extensions)), onlineListener(std::move(onlineListener)),
      errorCallback(std::move(errorCallback)), debugLoggingEnabled(debugLoggingEnabled)
{
    if (debugLoggingEnabled) {
        // Without a log path the file stays closed and every write to it is ignored.
        try {
            debugLogFile.open(QIM::getLogPath("DirectoryWatcher"), std::ios::out | std::ios::trunc);
        } catch (const std::out_of_range&) {
            debugLogFile.setstate(std::ios::failbit);
        }
    }
    // No latency to pass on: inotify delivers each event at once, unbatched.
    impl = std::make_unique<Impl>(*this);
}

cDirectoryWatcher::~cDirectoryWatcher()
{
    // The notifier uses the log file, the cache and the callbacks, so it is joined before they go.
    endNotifierThreads();
    debugLogFile.close();
    // The back end goes before the callbacks: its monitor thread may still call errorCallback until it is joined.
    impl.reset();
    onlineListener = nullptr;
    errorCallback = nullptr;
}

void cDirectoryWatcher::reportError(bool needsResync, const std::string& message) const
{
    // Set before the callback, which may throw. The flag makes the next resyncExternalDb() scan
    // the disk first, and that scan clears it.
    if (needsResync)
        liveEventsLost = true;
    if (errorCallback)
        errorCallback(needsResync, message);
}

// Reported as a loss, because an entry that failed is not tried again and a later scan has to find
// its change.
void cDirectoryWatcher::reportThreadError(const std::string& message) const
{
    try {
        reportError(true, message);
    } catch (...) {
        // A throwing callback must not end the notifier thread either.
    }
}

void cDirectoryWatcher::addPaths(const std::set<boost::filesystem::path>& paths)
{
    std::lock_guard<std::mutex> lock(pathsMutex);
    impl->addPaths(paths);
}

void cDirectoryWatcher::removePaths(const std::set<boost::filesystem::path>& paths)
{
    {
        // Roots are accepted with and without a trailing separator.
        std::set<std::string> roots;
        for (const auto& p : paths)
            roots.insert(withoutTrailingSeparator(p.string()));
        std::lock_guard<std::recursive_mutex> lock(cacheMutex);
        // An entry belongs to the root it carries, not to each root its key lies under: removing
        // "/a" leaves entries whose root is "/a/b". No Removed records are made, since dropping a
        // root is no change on disk.
        for (auto it = internalCache.begin(); it != internalCache.end();) {
            if (roots.count(withoutTrailingSeparator(it->second.rootPath.string())))
                it = internalCache.erase(it);
            else
                ++it;
        }
    }
    std::lock_guard<std::mutex> lock(pathsMutex);
    impl->removePaths(paths);
}

void cDirectoryWatcher::updatePaths(const std::set<boost::filesystem::path>& paths)
{
    QIM::cScopedLoggingContext context("DW:updatePaths");
    // Trailing separators go before the comparison; otherwise "/a/" would look like a new root
    // beside the watched "/a".
    std::set<boost::filesystem::path> normalised;
    for (auto p : paths) {
        QIM::handleWindowsLongUnicodePaths(p, false, false, false);
        std::string text = p.string();
        if (!text.empty() && text.back() == '/')
            text.pop_back();
        normalised.insert(text);
    }
    const auto missingFrom = [](const std::set<boost::filesystem::path>& from,
                                const std::set<boost::filesystem::path>& in) {
        std::set<boost::filesystem::path> missing;
        for (const auto& p : from)
            if (!in.count(p))
                missing.insert(p);
        return missing;
    };
    // A root in both sets is left alone and so keeps its cache entries. With a and b watched and b
    // and c wanted, a is removed and c added.
    if (const auto gone = missingFrom(watchedPaths, normalised); !gone.empty())
        removePaths(gone);
    if (const auto added = missingFrom(normalised, watchedPaths); !added.empty())
        addPaths(added);
}

bool cDirectoryWatcher::pathContains(const boost::filesystem::path& root, const boost::filesystem::path& path) const
{
    const boost::filesystem::path r(withoutTrailingSeparator(root.string()));
    // The parent is tested, so a root does not contain itself: "/a/b/c" lies in "/a/b", "/a/b"
    // does not. Whole path elements are compared, which keeps "/a/bc/d" out of "/a/b".
    const boost::filesystem::path p = path.empty() ? path : path.parent_path();
    const auto rootCount = std::distance(r.begin(), r.end());
    const auto pathCount = std::distance(p.begin(), p.end());
    // std::equal() reads as many elements from the path as the root has, so a shorter path must be
    // turned away first.
    if (pathCount < rootCount)
        return false;
    return std::equal(r.begin(), r.end(), p.begin());
}

cFileInformation cDirectoryWatcher::getFileInformation(const boost::filesystem::path& path) const
{
    return statItem(path).info;
}

// The key depends on the full path alone, so an item seen through two nested roots has one entry.
std::wstring cDirectoryWatcher::cacheKey(const cFileAttribute& attribute) const
{
    return wide(fullPath(attribute));
}

// The caller holds cacheMutex. Besides the item, its direct parent is entered if the cache lacks
// it; no record is given out for that parent.
void cDirectoryWatcher::addToInternalCache(const cFileAttribute& a)
{
    internalCache[cacheKey(a)] = a;
    const boost::filesystem::path full = fullPath(a);
    if (debugLoggingEnabled && tracing())
        QIM::trace(QIM::DEBUG,
                   "[DirectoryWatcher] Adding notification to internal cache, %d %s size/timestamp %d / %ld",
                   a.actionType, full.string().c_str(), static_cast<int>(a.size), static_cast<long>(a.timestamp));

    const boost::filesystem::path parent = full.parent_path();
    const std::wstring wideParent = wide(parent);
    const size_t rootLength = wide(a.rootPath).size();
    // Ends here when the parent is the root or is known. For root "/a" and item "/a/b/c", the
    // parent "/a/b" is longer than the root and is entered with the path "b".
    if (wideParent.size() <= rootLength || internalCache.count(wideParent))
        return;
    const std::string relative = relativeTo(wideParent, rootLength);
    try {
        const cFileInformation info = getFileInformation(a.rootPath / relative);
        cFileAttribute folder;
        folder.rootPath = a.rootPath;
        folder.path = relative;
        folder.timestamp = info.timestamp;
        folder.isDirectory = true;
        internalCache[wideParent] = folder;
    } catch (const std::runtime_error& e) {
        // The item itself is cached already, so an unreadable parent is reported without counting
        // as a loss of live events.
        reportError(false, std::string("Error in addToInternalCache: ") + e.what());
    } catch (...) {
        if (tracing())
            QIM::trace(QIM::INFO, "[DirectoryWatcher] Offline scan error in addToInternalCache: %s",
                       parent.string().c_str());
        throw;
    }
}

std::vector<boost::filesystem::path> cDirectoryWatcher::initPathsToScan(const boost::filesystem::path& path,
                                                                        const boost::filesystem::path& root)
{
    // A walk from the root starts with the root's contents, any other walk with the item itself,
    // which may be a file. An unreadable root throws from the directory iterator.
    if (path != root)
        return {path};
    std::vector<boost::filesystem::path> entries;
    for (boost::filesystem::directory_iterator it(root), end; it != end; ++it)
        entries.push_back(it->path());
    return entries;
}

// Walks breadth first over a list that grows while it is read, so a folder is visited before its
// contents. visit() is told the item's place in the list and its length, and answers whether to
// enter a folder.
void cDirectoryWatcher::walkWorkList(const boost::filesystem::path& path, const boost::filesystem::path& root,
                                     const char* operation, const std::function<void(float)>& progress,
                                     const tVisit& visit, tEnteredFolders& entered)
{
    std::vector<boost::filesystem::path> work = initPathsToScan(path, root);

    // Links are followed, so a folder reached twice (a link to an ancestor) is visited but not entered again.
    if (entered.empty()) {
        // The root is marked first, so a link back to it is not walked again. A nested walk
        // sharing the set finds marks in it already. If the root cannot be read, the walk goes on
        // without this mark.
        try {
            entered.insert(statItem(root).inode);
        } catch (const std::runtime_error&) {
        }
    }

    for (size_t i = 0; i < work.size(); ++i) {
        if (progress)
            progress(static_cast<float>(i) / static_cast<float>(work.size()));
        // A copy, since adding entries to the list may move its elements.
        boost::filesystem::path p = work[i];
        QIM::handleWindowsLongUnicodePaths(p, false, false, false);

        cStat item;
        try {
            item = statItem(p);
        } catch (const std::runtime_error& e) {
            // An entry gone from under the walk (its folder moved on, say) is told neither here nor by the move,
            // whose records carry only what the cache holds: a loss. One that stays unreadable (a dangling link) is
            // none.
            reportError(vanished(p), std::string("Error in ") + operation + ": " + e.what());
            continue;
        } catch (...) {
            if (tracing())
                QIM::trace(QIM::INFO, "[DirectoryWatcher] Offline scan error in %s: %s", operation, p.string().c_str());
            throw;
        }
        // A filtered folder is not entered, so nothing below it is visited either.
        if (isFilteredOut(p, item.info.isDirectory))
            continue;
        const bool enter = visit(p, item.info, i, work.size());
        // The folder is marked after visit() has agreed, not before. The scan hands a new folder
        // to addAllInPath() inside visit(), and that inner walk would refuse to enter a folder
        // marked already.
        if (enter && item.info.isDirectory && entered.insert(item.inode).second)
            for (boost::filesystem::directory_iterator it(p), end; it != end; ++it)
                work.push_back(it->path());
    }
    if (progress)
        progress(1.0f);
}

std::vector<cFileAttribute> cDirectoryWatcher::addAllInPath(const boost::filesystem::path& path,
                                                            const boost::filesystem::path& root,
                                                            const std::function<void(float)>& progress)
{
    // A walk on its own starts with an empty set. The scan passes its set instead, so a folder
    // reached by both walks through links is entered once.
    tEnteredFolders entered;
    return addAllInPath(path, root, progress, entered);
}

std::vector<cFileAttribute> cDirectoryWatcher::addAllInPath(const boost::filesystem::path& path,
                                                            const boost::filesystem::path& root,
                                                            const std::function<void(float)>& progress,
                                                            tEnteredFolders& entered)
{
    QIM::cScopedLoggingContext context("DW:addAllInPath");
    // Held for the whole walk, so live entries wait until it ends. The lock is recursive because
    // addOnlineNotification() and the scan hold it already when they call this.
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    const size_t rootLength = wide(root).size();
    std::vector<cFileAttribute> result;
    walkWorkList(
        path, root, "addAllInPath", progress,
        [&](boost::filesystem::path p, const cFileInformation& info, size_t, size_t) {
            if (wide(p).size() <= rootLength)
                return true; // the root itself: entered, not recorded
            QIM::trimWindowsLongUnicodePathPrefix(p);
            cFileAttribute a;
            a.rootPath = root;
            a.path = relativeTo(wide(p), rootLength);
            a.timestamp = info.timestamp;
            a.size = info.size;
            a.isDirectory = info.isDirectory;
            a.actionType = Added;
            result.push_back(a);
            addToInternalCache(a);
            if (debugLoggingEnabled) {
                // The prefix marks a walk of the disk. A live Added entry is also taken in by such
                // a walk and gets the prefix too.
                debugLogFile << "OFFLINE:\t";
                debugLogging(a);
            }
            return true;
        },
        entered);
    return result;
}

void cDirectoryWatcher::debugLogging(const cFileAttribute& a)
{
    if (!debugLoggingEnabled)
        return;
    debugLogFile << a.timestamp << " [" << boost::io::quoted(a.rootPath.string(), '&') << "] "
                 << boost::io::quoted(a.path.string(), '&') << " " << a.actionType;
    // The old half of a rename ends with a tab, so the new half logged next continues the same
    // line.
    if (a.actionType == RenamedFrom)
        debugLogFile << '\t';
    else
        debugLogFile << '\n' << std::flush;
}

// Names starting with "._" are left out, folders among them. Other folders pass whatever their
// extension.
bool cDirectoryWatcher::isFilteredOut(const boost::filesystem::path& path, bool isDirectory) const
{
    const std::string name = path.filename().string();
    if (name.rfind("._", 0) == 0)
        return true;
    if (isDirectory)
        return false;
    std::string extension;
    const auto dot = name.rfind('.');
    // The extension runs from the last dot: "a.tar.GZ" gives ".gz" after lower-casing, so the list
    // must hold lower-case entries with their dot. A name without a dot gives an empty extension.
    if (name != "." && name != ".." && dot != std::string::npos)
        extension = name.substr(dot);
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // ".*" lets all extensions through, but only as the first entry. An empty list filters out all
    // files.
    if (!extensions.empty() && extensions.front() == ".*")
        return false;
    return std::find(extensions.begin(), extensions.end(), extension) == extensions.end();
}

// ---- Live monitoring ----

int cDirectoryWatcher::startMonitoring()
{
    // A compare-exchange so that two racing starts cannot both start a notifier.
    eMonitorState expected = Idle;
    // If the state is not Idle, the exchange writes the state it found into expected, and the
    // caller gets that back.
    if (!state.compare_exchange_strong(expected, Starting))
        return expected;
    // The notifier starts before the event stream, so it is there for the first entries. On
    // failure it has to be ended again.
    notifierThreads.emplace_back([this] { processNotifications(); });
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(pathsMutex);
        failure = impl->startMonitoring();
    }
    if (!failure.empty()) {
        // Without an event stream the owner must scan offline: it takes only Monitoring as a start.
        endNotifierThreads();
        state = Idle;
        reportError(false, failure);
        return Idle;
    }
    state = Monitoring;
    return Monitoring;
}

void cDirectoryWatcher::endNotifierThreads()
{
    {
        // Set under the buffer lock: the notifier tests the flag with the lock held just before it waits, so a
        // request falling between the two would otherwise be lost and the join below would never return.
        std::lock_guard<std::mutex> lock(bufferMutex);
        stopRequested = true;
    }
    bufferCondition.notify_all();
    // Must not run on the notifier thread, which cannot join itself, so the listener may not stop
    // monitoring. The notifier works off what is queued before it tests the flag again.
    for (auto& t : notifierThreads)
        if (t.joinable())
            t.join();
    notifierThreads.clear();
    // Reset after the join, when no thread reads the flag for an end any more; a later start needs
    // it false.
    stopRequested = false;
}

int cDirectoryWatcher::stopMonitoring()
{
    eMonitorState expected = Monitoring;
    if (!state.compare_exchange_strong(expected, Stopping))
        return expected;
    // The notifier ends before the back end does. The buffer is cleared after both, which also
    // discards entries that came in between.
    endNotifierThreads();
    {
        std::lock_guard<std::mutex> lock(pathsMutex);
        impl->stopMonitoring();
    }
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        notificationBuffer.clear();
    }
    {
        std::lock_guard<std::mutex> lock(onlineMutex);
        // Records not fetched yet are dropped, while the cache stays as it is.
        onlineNotifications.clear();
    }
    state = Idle;
    return Idle;
}

std::vector<cFileAttribute> cDirectoryWatcher::getOnlineNotifications()
{
    std::lock_guard<std::mutex> lock(onlineMutex);
    std::vector<cFileAttribute> out;
    // The swap leaves the queue empty, so a record is handed out once.
    out.swap(onlineNotifications);
    return out;
}

void cDirectoryWatcher::notifyOnlineListeners(std::vector<cFileAttribute> records)
{
    QIM::cScopedLoggingContext context("DW:notifyOnlineListeners");
    std::lock_guard<std::mutex> lock(onlineMutex);
    onlineNotifications.insert(onlineNotifications.end(), records.begin(), records.end());
    // Called with onlineMutex held, so the listener must not call getOnlineNotifications(). It is
    // called for an empty batch as well.
    if (onlineListener)
        onlineListener();
}

// Leaves the listener alone, so addOnlineNotification() can append several records and signal them
// once.
void cDirectoryWatcher::appendOnline(const std::vector<cFileAttribute>& records)
{
    std::lock_guard<std::mutex> lock(onlineMutex);
    onlineNotifications.insert(onlineNotifications.end(), records.begin(), records.end());
}

// Brings the cache into line with one live entry and queues the records for it. The entry must
// carry its root and a relative path, as matchRoot() leaves them.
void cDirectoryWatcher::addOnlineNotification(cFileAttribute& a)
{
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    const boost::filesystem::path full = fullPath(a);
    switch (a.actionType) {
    case Added: {
        // A folder moved in arrives as a single event, so the walk adds its contents with it, the
        // folder first.
        const auto records = addAllInPath(full, a.rootPath, nullptr);
        if (records.empty())
            return; // filtered or vanished: nothing to tell
        for (const auto& r : records)
            addToInternalCache(r);
        appendOnline(records);
        break;
    }
    case Removed:
    case RenamedFrom: {
        const std::wstring key = cacheKey(a);
        internalCache.erase(key);
        // Contents of a removed folder are known from the cache alone, and each cached item gets
        // its own Removed record ahead of the folder's. For RenamedFrom they stay cached, since
        // requeueRenamedChildren() has queued a pair for each of them.
        if (a.actionType == Removed && a.isDirectory) {
            std::vector<cFileAttribute> children;
            for (auto it = internalCache.begin(); it != internalCache.end();) {
                if (!liesInside(it->first, key)) {
                    ++it;
                    continue;
                }
                cFileAttribute child;
                child.rootPath = it->second.rootPath;
                child.path = it->second.path;
                child.isDirectory = it->second.isDirectory;
                child.actionType = Removed;
                children.push_back(std::move(child));
                it = internalCache.erase(it);
            }
            appendOnline(children);
        }
        appendOnline({a});
        break;
    }
    case Modified: {
        // If the item cannot be read, the cache keeps its old entry, and the record is still
        // queued with the values it came with.
        try {
            const cFileInformation info = getFileInformation(full);
            a.timestamp = info.timestamp;
            a.isDirectory = info.isDirectory;
            a.size = info.size;
            addToInternalCache(a);
        } catch (...) {
            if (tracing())
                QIM::trace(QIM::INFO, "[DirectoryWatcher] Error reading stats of: %s", full.string().c_str());
        }
        appendOnline({a});
        break;
    }
    default:
        // RenamedTo comes here. processEntry() has copied time, size and folder flag from the old
        // half, so the disk is not asked.
        addToInternalCache(a);
        appendOnline({a});
        break;
    }
    if (debugLoggingEnabled) {
        // Logs the newest record alone; for a removed folder that is the folder itself, appended
        // after its contents. The lock is released before the file is written.
        std::unique_lock<std::mutex> onlineLock(onlineMutex);
        if (!onlineNotifications.empty()) { // empty when fetched meanwhile
            const cFileAttribute last = onlineNotifications.back();
            onlineLock.unlock();
            debugLogging(last);
        }
    }
    // One call per entry, however many records it gave, with cacheMutex still held.
    if (onlineListener)
        onlineListener();
}

std::set<boost::filesystem::path> cDirectoryWatcher::roots()
{
    // Read under the paths lock: the owner may change the roots while the notifier or a scan runs.
    std::lock_guard<std::mutex> lock(pathsMutex);
    return watchedPaths;
}

bool cDirectoryWatcher::matchRoot(cFileAttribute& e)
{
    if (!e.rootPath.empty())
        return true; // a re-queued pair carries its root and relative path already
    // The first matching root in set order wins: with "/a" and "/a/b" both watched, "/a/b/c" is
    // told under "/a" as "b/c".
    for (const auto& root : roots()) {
        if (!pathContains(root, e.path))
            continue;
        e.rootPath = root;
        e.path = relativeTo(wide(e.path), wide(root).size());
        return !e.path.empty() && e.path != "."; // not the root itself
    }
    // An entry below no current root, for instance one queued before its root was removed, ends
    // here without a report.
    return false;
}

void cDirectoryWatcher::processNotifications()
{
    if (tracing())
        QIM::trace(QIM::INFO, "[DirectoryWatcher] Starting notifier thread...");
    // No exception may leave the thread: it would end the process. Each entry costs only itself.
    const auto guarded = [this](auto&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            reportThreadError(std::string("Error in processNotifications: ") + e.what());
        } catch (...) {
            reportThreadError("Error in processNotifications: unknown exception");
        }
    };
    std::unique_lock<std::mutex> lock(bufferMutex);
    // Holds the old half of a rename until the next entry shows whether its partner follows. It
    // belongs to this thread and needs no lock of its own.
    cFileAttribute pendingRename;
    while (!stopRequested) {
        // Records queued before this thread first waited would otherwise wait for the next signal.
        if (notificationBuffer.empty()) {
            // Runs with bufferMutex held, so the hook must not take that lock.
            if (beforeWaitHook)
                beforeWaitHook();
            // A wake-up without cause does no harm: the loops test the buffer and the stop flag
            // again.
            bufferCondition.wait(lock);
        }
        while (!notificationBuffer.empty()) {
            cFileAttribute e = notificationBuffer.front(); // the front stays queued while it is worked on
            // Unlocked during the work, so new entries can be queued meanwhile. processEntry()
            // also takes this lock itself and would block on it.
            lock.unlock();
            guarded([&] { processEntry(e, pendingRename); });
            lock.lock();
            notificationBuffer.pop_front();
        }
        // The buffer ran empty without a partner, so the item has left the watched folders and is
        // told as Removed. A new half that comes later is treated as Added.
        if (!pendingRename.path.empty()) {
            cFileAttribute held = std::exchange(pendingRename, cFileAttribute());
            held.actionType = Removed;
            guarded([&] { addOnlineNotification(held); });
        }
    }
    if (tracing())
        QIM::trace(QIM::INFO, "[DirectoryWatcher] Stopping notifier thread...");
}

// Finds the entry's root, settles a rename half held from before, then checks the entry against
// the cache, which may change its action or drop it.
void cDirectoryWatcher::processEntry(cFileAttribute& e, cFileAttribute& pendingRename)
{
    if (e.path.empty() || e.actionType == None) {
        reportError(true, "Invalid notification path or action type");
        return;
    }
    const bool debugTrace = debugLoggingEnabled && tracing();
    if (debugTrace)
        QIM::trace(QIM::DEBUG, "[DirectoryWatcher.processNotifications] notificationBuffer.front(): %s %d",
                   e.path.string().c_str(), e.actionType);
    if (!matchRoot(e))
        return;

    bool paired = false;
    bool dropped = false;
    if (!pendingRename.path.empty()) {
        if (e.actionType == RenamedTo) {
            // The old half took these values from the cache, and a rename leaves them as they
            // were.
            e.timestamp = pendingRename.timestamp;
            e.size = pendingRename.size;
            e.isDirectory = pendingRename.isDirectory;
            // A new name that is gone again moved on: its next move brings the item back.
            if (isFilteredOut(fullPath(e), pendingRename.isDirectory) || !existsNow(fullPath(e))) {
                pendingRename.actionType = Removed;
                dropped = true;
            } else {
                // The contents are still cached under the old folder's key here, which is how
                // their pairs are found.
                requeueRenamedChildren(pendingRename, e);
                paired = true;
            }
        } else {
            // Any other entry in between means that the partner is not coming, so the held item
            // counts as gone.
            pendingRename.actionType = Removed;
        }
        // Cleared first, so that a failure while it is given out cannot give it out twice.
        cFileAttribute held = std::exchange(pendingRename, cFileAttribute());
        addOnlineNotification(held);
    }

    if (!paired && !dropped) {
        // A new half without an old one has come from outside the watched folders.
        if (e.actionType == RenamedTo)
            e.actionType = Added;
        std::lock_guard<std::recursive_mutex> cacheLock(cacheMutex);
        const auto cached = internalCache.find(cacheKey(e));
        // An item may be gone before its entry is reached, and is then dropped. One that is cached
        // already, perhaps through the walk of its new folder, is told as Modified.
        if (e.actionType == Added) {
            if (!existsNow(fullPath(e)))
                dropped = true;
            else if (cached != internalCache.end())
                e.actionType = Modified;
        } else if (cached == internalCache.end()) {
            // Filtered items do not get into the cache through a walk, so their later events end
            // here.
            dropped = true;
        } else {
            // A removed or renamed item can no longer be asked on disk; the cache still knows
            // whether it was a folder. For RenamedFrom, time and size are kept for the new half.
            e.isDirectory = cached->second.isDirectory;
            if (e.actionType == RenamedFrom) {
                e.timestamp = cached->second.timestamp;
                e.size = cached->second.size;
            }
        }
    }

    if (dropped) {
        if (debugTrace)
            QIM::trace(QIM::DEBUG, "[DirectoryWatcher] filtering out: %s", fullPath(e).string().c_str());
        return;
    }
    // The cache's lock was released with the block above, which keeps the order of bufferMutex
    // before cacheMutex.
    std::lock_guard<std::mutex> lock(bufferMutex);
    if (e.actionType == RenamedFrom)
        pendingRename = e; // given out with its partner, or as Removed
    else
        addOnlineNotification(e);
}

// A renamed folder arrives as one pair of entries. This queues a pair for each cached item below
// it, so that these move to the new name as well.
void cDirectoryWatcher::requeueRenamedChildren(const cFileAttribute& from, const cFileAttribute& to)
{
    const std::wstring oldKey = cacheKey(from);
    const size_t oldLength = wide(from.path).size();
    const std::wstring newPath = wide(to.path);
    // The pairs are made under the cache's lock and queued after it: the notifier takes the cache's lock while it
    // holds the buffer's, so the two are never taken in the other order.
    std::vector<cFileAttribute> pairs;
    {
        std::lock_guard<std::recursive_mutex> cacheLock(cacheMutex);
        for (const auto& [key, entry] : internalCache) {
            if (!liesInside(key, oldKey))
                continue;
            cFileAttribute oldHalf = entry;
            oldHalf.actionType = RenamedFrom;
            cFileAttribute newHalf;
            newHalf.rootPath = to.rootPath;
            // With "old" renamed to "new/x", the entry "old/c" loses its first 3 characters and
            // becomes "new/x/c".
            newHalf.path = ConvertToUTF8(newPath + wide(entry.path).substr(oldLength));
            newHalf.timestamp = entry.timestamp;
            newHalf.size = entry.size;
            newHalf.isDirectory = entry.isDirectory;
            newHalf.actionType = RenamedTo;
            pairs.push_back(std::move(oldHalf));
            pairs.push_back(std::move(newHalf));
        }
    }
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        // The halves of a pair are queued next to each other, since the notifier joins an old half
        // with the entry that follows it. Either both go in or neither does.
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            // A full ring would overwrite its front, the entry being worked on: a pair without room is dropped.
            if (notificationBuffer.reserve() < 2) {
                ++dropped;
                continue;
            }
            notificationBuffer.push_back(std::move(pairs[i]));
            notificationBuffer.push_back(std::move(pairs[i + 1]));
        }
    }
    // Reported after the lock is released, once per dropped pair. Each report counts as a loss, so
    // a later comparison scans the disk first.
    for (size_t i = 0; i < dropped; ++i)
        reportError(true, "Notification buffer overflow");
}

// ---- Offline scan and resynchronisation ----

std::vector<cFileAttribute> cDirectoryWatcher::getOfflineNotifications(const tScanProgress& progress)
{
    QIM::cScopedLoggingContext context("DW:getOfflineNotifications");
    if (tracing())
        QIM::trace(QIM::INFO, "[DirectoryWatcher.getOfflineNotifications]");
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    liveEventsLost = false; // a loss reported from here on happened during the scan and still counts
    std::vector<cFileAttribute> result;
    // Everything is marked Removed beforehand. The scan changes the mark of what it finds, and
    // what still bears it at the end is gone from the disk.
    for (auto& [key, entry] : internalCache)
        entry.actionType = Removed;

    const auto rootSet = roots();
    const int rootCount = static_cast<int>(rootSet.size());
    int rootIndex = 0;
    for (auto root : rootSet) {
        QIM::handleWindowsLongUnicodePaths(root, false, false, false);
        boost::system::error_code ec;
        // A root that is missing now is skipped, so its cached items keep their mark and are told
        // as Removed below.
        if (!boost::filesystem::is_directory(root, ec))
            continue;
        const auto subProgress = [&](float fraction) {
            if (progress)
                progress(fraction, rootIndex, rootCount, root);
        };
        try {
            // The cache itself is passed as the database, because new items are entered into the
            // cache by addAllInPath(). Another map would miss them.
            const auto records = scanChangesInPath(internalCache, root, root, subProgress);
            result.insert(result.end(), records.begin(), records.end());
        } catch (const std::runtime_error& e) {
            reportError(false, std::string("Unhandled error in scanChangesInPath: ") + e.what());
        } catch (...) {
            if (tracing())
                QIM::trace(QIM::INFO, "[DirectoryWatcher] Offline scan error: %s", root.string().c_str());
            throw;
        }
        ++rootIndex;
    }

    // Items added during the scan carry Added and changed ones Modified, so both stay in the
    // cache.
    for (auto it = internalCache.begin(); it != internalCache.end();) {
        if (it->second.actionType != Removed) {
            ++it;
            continue;
        }
        result.push_back(it->second);
        if (debugLoggingEnabled) {
            debugLogFile << "OFFLINE:\t";
            debugLogging(it->second);
        }
        it = internalCache.erase(it);
    }
    // The empty path tells the callback that the scan is over.
    if (progress)
        progress(1.0f, rootCount - 1, rootCount, boost::filesystem::path());
    return result;
}

std::vector<cFileAttribute> cDirectoryWatcher::scanChangesInPath(FileAttributeDb& db,
                                                                 const boost::filesystem::path& path,
                                                                 const boost::filesystem::path& root,
                                                                 const std::function<void(float)>& progress)
{
    QIM::cScopedLoggingContext context("DW:scanChangesInPath");
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    const size_t rootLength = wide(root).size();
    std::vector<cFileAttribute> result;
    tEnteredFolders entered;
    walkWorkList(
        path, root, "scanChangesInPath", progress,
        [&](const boost::filesystem::path& p, const cFileInformation& info, size_t index, size_t count) {
            const std::wstring widePath = wide(p);
            const auto found = db.find(widePath);
            if (found == db.end()) {
                // New: taken whole by the walk, not entered by the comparison.
                const auto inner = [&](float f) {
                    // Maps the inner walk onto the outer item's share: item 1 of 4, half done,
                    // gives (1 + 0.5) / 4 = 0.375.
                    if (progress)
                        progress((static_cast<float>(index) + f) / static_cast<float>(count));
                };
                const auto records = addAllInPath(p, root, inner, entered);
                result.insert(result.end(), records.begin(), records.end());
                // The inner walk has taken the contents already, so the outer one must not go in.
                return false;
            }
            cFileAttribute& entry = found->second;
            // A known folder counts as unchanged whatever its time, since its contents are
            // compared one by one. A file must agree in both time and size.
            if (info.isDirectory || (entry.timestamp == info.timestamp && entry.size == info.size)) {
                entry.actionType = None;
                return true;
            }
            cFileAttribute changed;
            changed.rootPath = root;
            changed.path = relativeTo(widePath, rootLength);
            changed.timestamp = info.timestamp;
            changed.size = info.size;
            changed.actionType = Modified;
            result.push_back(changed);
            // Replacing the entry also replaces its Removed mark, so the clean-up after the scan
            // leaves it in the cache.
            entry = changed;
            if (debugLoggingEnabled) {
                debugLogFile << "OFFLINE:\t";
                debugLogging(changed);
            }
            return false;
        },
        entered);
    return result;
}

void cDirectoryWatcher::resyncInternalDb(FileAttributeDb db)
{
    QIM::cScopedLoggingContext context("DW:resyncInternalDb");
    if (tracing())
        QIM::trace(QIM::INFO, "[DirectoryWatcher.resyncInternalDb]");
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    // Replaces the whole cache, so the next getOfflineNotifications() reports how the disk differs
    // from the given database.
    internalCache = std::move(db);
}

std::vector<cFileAttribute> cDirectoryWatcher::resyncExternalDb(FileAttributeDb db)
{
    QIM::cScopedLoggingContext context("DW:resyncExternalDb");
    if (tracing())
        QIM::trace(QIM::INFO, "[DirectoryWatcher.resyncExternalDb]");
    // Without an event stream the cache no longer follows the disk. The exception lets the owner
    // stop monitoring and scan instead.
    if (state == Monitoring && impl->failed())
        QIM_THROW(std::runtime_error("Live monitoring has ended: no event stream"));
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    // Lost live events left the cache behind the disk: compared as it is, it would hide what they carried.
    if (liveEventsLost)
        getOfflineNotifications(nullptr);
    std::vector<cFileAttribute> result;
    // db is this method's own copy and is used up: entries matched with the cache are erased, and
    // those left over no longer exist.
    for (auto& [key, entry] : db)
        entry.actionType = Removed;
    for (const auto& [key, entry] : internalCache) {
        const auto found = db.find(key);
        if (found == db.end()) {
            result.push_back(entry);
            result.back().actionType = Added;
            continue;
        }
        // Files are compared by time alone, and folders are not compared. With 100 in the database
        // and 160 in the cache, the cache's entry is returned as Modified.
        if (!entry.isDirectory && found->second.timestamp != entry.timestamp) {
            if (debugLoggingEnabled && tracing())
                QIM::trace(QIM::DEBUG, "[DirectoryWatcher.resyncExternalDb] Different timestamps %s %ld %ld:",
                           ConvertToUTF8(key).c_str(), static_cast<long>(found->second.timestamp),
                           static_cast<long>(entry.timestamp));
            result.push_back(entry);
            result.back().actionType = Modified;
        }
        db.erase(found);
    }
    for (const auto& [key, entry] : db)
        result.push_back(entry); // still marked Removed
    return result;
}

} // namespace QIM::FileSystem
