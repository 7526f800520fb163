#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"

#include "platform/common/LogUtils.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QIM::FileSystem {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr const char* kStreamError = "kFSEventStream error flag active or empty change path";

void traceInfo(const char* text)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "%s", text);
}

bool isAtOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace

cDirectoryWatcher::Impl::Impl(cDirectoryWatcher& owner)
    : fOwner(owner), fAddWatch(&::inotify_add_watch), fInit(&::inotify_init1), fPoll(&::poll)
{
    traceInfo("[MacDirectoryWatcher] has been constructed");
}

cDirectoryWatcher::Impl::~Impl()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        endMonitorThread();
    }
    traceInfo("[MacDirectoryWatcher] has been destructed");
}

void cDirectoryWatcher::Impl::endMonitorThread()
{
    if (fInotify >= 0) {
        fStop = true;
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fWake, &one, sizeof one);
    }
    for (auto& t : fThreads)
        if (t.joinable())
            t.join();
    fThreads.clear();
    if (fInotify >= 0) {
        ::close(fInotify);
        ::close(fWake);
        fInotify = fWake = -1;
    }
}

size_t cDirectoryWatcher::Impl::watchCount() const
{
    std::lock_guard<std::mutex> lock(fWatchMutex);
    return fWatches.size();
}

std::string cDirectoryWatcher::Impl::startMonitoring()
{
    QIM::cScopedLoggingContext context("DW:startMonitoring");
    std::lock_guard<std::mutex> lock(fMutex);
    if (fInotify >= 0)
        return {};
    fInotify = fInit(IN_NONBLOCK | IN_CLOEXEC);
    int error = fInotify < 0 ? errno : 0;
    fWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fWake < 0 && error == 0)
        error = errno;
    if (fInotify < 0 || fWake < 0) {
        if (fInotify >= 0)
            ::close(fInotify);
        if (fWake >= 0)
            ::close(fWake);
        fInotify = fWake = -1;
        traceInfo("[MacDirectoryWatcher] Failed to create event stream");
        return std::string("Failed to create event stream: ") + std::strerror(error);
    }
    fFailed = false;
    cPendingErrors errors;
    {
        std::lock_guard<std::mutex> watchLock(fWatchMutex);
        for (const auto& root : fOwner.watchedPaths) {
            fRoots.insert(root.string());
            watchTree(root.string(), errors);
        }
    }
    if (errors.watchLimit)
        reportStreamError();
    fStop = false;
    fThreads.emplace_back([this] { monitorLoop(); });
    return {};
}

void cDirectoryWatcher::Impl::stopMonitoring()
{
    QIM::cScopedLoggingContext context("DW:stopMonitoring");
    std::lock_guard<std::mutex> lock(fMutex);
    endMonitorThread();
    {
        std::lock_guard<std::mutex> watchLock(fWatchMutex);
        fWatches.clear();
        fWatchedInodes.clear();
        fRoots.clear();
    }
    fMovedFolders.clear();
    fStop = false;
    fFailed = false;
    traceInfo("[MacDirectoryWatcher] Stopping monitor thread...");
}

void cDirectoryWatcher::Impl::addPaths(std::set<boost::filesystem::path> paths)
{
    QIM::cScopedLoggingContext context("DW:addPaths");
    std::lock_guard<std::mutex> lock(fMutex);
    cPendingErrors errors;
    for (const auto& p : paths) {
        const std::string root = withoutTrailingSeparator(p.string());
        if (!fOwner.watchedPaths.insert(root).second)
            continue;
        // Watches are added in place; the monitor thread keeps running.
        if (fInotify >= 0) {
            std::lock_guard<std::mutex> watchLock(fWatchMutex);
            fRoots.insert(root);
            watchTree(root, errors);
        }
    }
    if (errors.watchLimit)
        reportStreamError();
}

void cDirectoryWatcher::Impl::removePaths(std::set<boost::filesystem::path> paths)
{
    QIM::cScopedLoggingContext context("DW:removePaths");
    std::lock_guard<std::mutex> lock(fMutex);
    for (const auto& p : paths) {
        const std::string root = withoutTrailingSeparator(p.string());
        if (!fOwner.watchedPaths.erase(root))
            continue;
        if (fInotify >= 0) {
            std::lock_guard<std::mutex> watchLock(fWatchMutex);
            fRoots.erase(root);
            unwatchUnder(root, true);
        }
    }
}

void cDirectoryWatcher::Impl::watchTree(const std::string& folder, cPendingErrors& errors,
                                        std::vector<cFileAttribute>* batch)
{
    // A work list rather than recursion, for deep trees. Watched folders are entered too, since a folder made in
    // one just before it moved was missed; links are followed, so each walk enters a (device, inode) once and a
    // link to an ancestor ends.
    // Each folder with whether it is queued already: the first by its own event, the others when the listing of a
    // newly watched parent queued them.
    std::vector<std::pair<std::string, bool>> work{{folder, true}};
    std::set<tInode> entered;
    for (size_t i = 0; i < work.size(); ++i) {
        const auto [p, queued] = work[i]; // a copy: the list grows below
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // vanished or not a folder
        const tInode inode{st.st_dev, st.st_ino};
        if (!entered.insert(inode).second)
            continue;
        bool added = false;
        if (!fWatchedInodes.count(inode)) {
            const int wd = fAddWatch(fInotify, p.c_str(), kWatchMask);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    errors.watchLimit = true;
                    return;
                }
                continue;
            }
            fWatchedInodes.insert(inode);
            fWatches[wd] = cWatch{p, inode};
            added = true;
            // Made in a watched folder that moved before the event was read: the event named the old place.
            if (batch && !queued)
                push(*batch, p, Added);
        }
        // Listed after the watch was added, so that nothing made meanwhile falls between the two.
        DIR* dir = ::opendir(p.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (added && batch)
                push(*batch, p + "/" + name, Added);
            if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                work.emplace_back(p + "/" + name, added && batch);
        }
        ::closedir(dir);
    }
}

void cDirectoryWatcher::Impl::unwatchUnder(const std::string& folder, bool keepCovered)
{
    for (auto it = fWatches.begin(); it != fWatches.end();) {
        if (isAtOrBelow(it->second.path, folder) && !(keepCovered && liesInRoot(it->second.path))) {
            ::inotify_rm_watch(fInotify, it->first);
            fWatchedInodes.erase(it->second.inode);
            it = fWatches.erase(it);
        } else {
            ++it;
        }
    }
}

void cDirectoryWatcher::Impl::renameWatches(const std::string& from, const std::string& to)
{
    for (auto& [wd, watch] : fWatches)
        if (isAtOrBelow(watch.path, from))
            watch.path = to + watch.path.substr(from.size());
}

bool cDirectoryWatcher::Impl::liesInRoot(const std::string& path) const
{
    for (const auto& root : fRoots)
        if (isAtOrBelow(path, root))
            return true;
    return false;
}

void cDirectoryWatcher::Impl::reportStreamError()
{
    traceInfo("[MacDirectoryWatcher] kFSEventStream error flag active or empty change path, should resync/restart "
              "watcher");
    fOwner.reportError(true, kStreamError);
}

void cDirectoryWatcher::Impl::monitorLoop()
{
    traceInfo("[MacDirectoryWatcher] Starting monitor thread...");
    while (!fStop) {
        try {
            if (fMonitorHook)
                fMonitorHook();
            pollfd fds[2] = {{fInotify, POLLIN, 0}, {fWake, POLLIN, 0}};
            if (fPoll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                const std::string message = std::string("Failed to wait for events: ") + std::strerror(errno);
                traceInfo("[MacDirectoryWatcher] Failed to wait for events");
                fFailed = true;
                fStop = true; // ends the loop also when the report throws
                fOwner.reportError(true, message);
                return;
            }
            if (fds[1].revents != 0 || fStop)
                return;
            if (fds[0].revents != 0)
                readEvents();
        } catch (const std::exception& e) {
            // No exception may leave the thread; a throwing callback costs its own event only.
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "[MacDirectoryWatcher] monitor thread error: %s", e.what());
        } catch (...) {
            traceInfo("[MacDirectoryWatcher] monitor thread error");
        }
    }
}

void cDirectoryWatcher::Impl::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fInotify, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: drained
        std::vector<cFileAttribute> batch;
        int streamErrors = 0;
        {
            std::lock_guard<std::mutex> watchLock(fWatchMutex);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                streamErrors += handleEvent(*event, batch);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            // A folder moved away whose other half did not come with it left the watched tree.
            for (const auto& [cookie, path] : fMovedFolders)
                unwatchUnder(path, false);
            fMovedFolders.clear();
        }
        deliver(batch);
        for (int i = 0; i < streamErrors; ++i)
            reportStreamError();
    }
}

int cDirectoryWatcher::Impl::handleEvent(const inotify_event& event, std::vector<cFileAttribute>& batch)
{
    if (event.mask & IN_Q_OVERFLOW) {
        // Folders made while events were dropped sent no event of their own: find them now.
        cPendingErrors errors;
        for (const auto& root : fRoots)
            watchTree(root, errors);
        return 1; // one request covers a watch limit met on the way too
    }
    if (event.mask & IN_UNMOUNT)
        return 1;
    const auto watch = fWatches.find(event.wd);
    if (event.mask & IN_IGNORED) {
        if (watch != fWatches.end()) {
            fWatchedInodes.erase(watch->second.inode);
            fWatches.erase(watch);
        }
        return 0;
    }
    if (watch == fWatches.end())
        return 0; // a watch removed while its events were queued
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        return fRoots.count(watch->second.path) ? 1 : 0;
    // Changes of a watched folder itself also reach its parent's watch, which names it.
    if (event.len == 0 || event.name[0] == '\0')
        return 0;

    // Named as the watch names its folder, below the root as given: through links, the same names the watcher's
    // walks give the items.
    const std::string path = watch->second.path + "/" + event.name;
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_CREATE) {
        push(batch, path, Added);
        return folder || linksToFolder(path) ? watchNewFolder(path, batch) : 0;
    }
    if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
        push(batch, path, Modified);
    } else if (event.mask & IN_DELETE) {
        push(batch, path, Removed);
    } else if (event.mask & IN_MOVED_FROM) {
        push(batch, path, RenamedFrom);
        if (folder)
            fMovedFolders[event.cookie] = path;
    } else if (event.mask & IN_MOVED_TO) {
        push(batch, path, RenamedTo);
        if (!folder)
            return linksToFolder(path) ? watchNewFolder(path, batch) : 0;
        const auto from = fMovedFolders.find(event.cookie);
        if (from != fMovedFolders.end()) {
            renameWatches(from->second, path);
            fMovedFolders.erase(from);
        }
        // Also a folder moved the moment it was made, before its own watch was added.
        return watchNewFolder(path, batch);
    } else if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose) {
        QIM::trace(QIM::INFO, "unexpected monitor flags: 0x%x", event.mask);
    }
    return 0;
}

// A link is no folder to inotify, but the walks follow links: a new link to a folder gets its watches as a new
// folder does.
bool cDirectoryWatcher::Impl::linksToFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

int cDirectoryWatcher::Impl::watchNewFolder(const std::string& folder, std::vector<cFileAttribute>& batch)
{
    cPendingErrors errors;
    watchTree(folder, errors, &batch);
    return errors.watchLimit ? 1 : 0;
}

void cDirectoryWatcher::Impl::push(std::vector<cFileAttribute>& batch, std::string path, eActionType kind)
{
    cFileAttribute record;
    record.path = withoutTrailingSeparator(std::move(path));
    record.actionType = kind;
    batch.push_back(std::move(record));
}

void cDirectoryWatcher::Impl::deliver(std::vector<cFileAttribute>& batch)
{
    // One lock for the whole batch keeps a rename's two halves adjacent in the buffer.
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(fOwner.bufferMutex);
        for (auto& record : batch) {
            if (fOwner.notificationBuffer.full()) {
                ++dropped;
                continue;
            }
            fOwner.notificationBuffer.push_back(std::move(record));
            fOwner.bufferCondition.notify_one();
        }
    }
    for (size_t i = 0; i < dropped; ++i)
        fOwner.reportError(true, "Notification buffer overflow");
}

} // namespace QIM::FileSystem
