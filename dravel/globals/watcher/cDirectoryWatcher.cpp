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

std::wstring wide(const boost::filesystem::path& p)
{
    return ConvertToWideStringFromUTF8(p.string().c_str());
}

// rootPath joined with path as one further element.
boost::filesystem::path fullPath(const cFileAttribute& a)
{
    if (a.rootPath.empty())
        return a.path;
    if (a.path.empty())
        return a.rootPath;
    return boost::filesystem::path(a.rootPath.string() + "/" + a.path.string());
}

struct sStat
{
    cFileInformation info;
    std::pair<dev_t, ino_t> inode;
};

sStat statItem(const boost::filesystem::path& p)
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        const std::string message =
            "Get file information failed: " + std::string(std::strerror(errno)) + ": " + p.string();
        QIM_THROW(std::runtime_error(message));
    }
    sStat result;
    result.info.isDirectory = S_ISDIR(st.st_mode);
    result.info.size = result.info.isDirectory ? 0 : static_cast<int64_t>(st.st_size);
    result.info.timestamp = static_cast<int64_t>(st.st_mtim.tv_sec);
    result.inode = {st.st_dev, st.st_ino};
    return result;
}

std::string withoutTrailingSeparator(std::string text)
{
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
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
    impl = std::make_unique<Impl>(*this, 0.5);
}

cDirectoryWatcher::~cDirectoryWatcher()
{
    {
        // Set under the buffer lock so that a notifier about to wait cannot miss it.
        std::lock_guard<std::mutex> lock(bufferMutex);
        stopRequested = true;
    }
    bufferCondition.notify_one();
    for (auto& t : notifierThreads)
        if (t.joinable())
            t.join();
    debugLogFile.close();
    // The back end goes before the callbacks: its monitor thread may still call errorCallback until it is joined.
    impl.reset();
    onlineListener = nullptr;
    errorCallback = nullptr;
}

void cDirectoryWatcher::reportError(bool needsResync, const std::string& message) const
{
    if (errorCallback)
        errorCallback(needsResync, message);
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
    if (const auto gone = missingFrom(watchedPaths, normalised); !gone.empty())
        removePaths(gone);
    if (const auto added = missingFrom(normalised, watchedPaths); !added.empty())
        addPaths(added);
}

bool cDirectoryWatcher::pathContains(const boost::filesystem::path& root, const boost::filesystem::path& path) const
{
    const boost::filesystem::path r(withoutTrailingSeparator(root.string()));
    const boost::filesystem::path p = path.empty() ? path : path.parent_path();
    const auto rootCount = std::distance(r.begin(), r.end());
    const auto pathCount = std::distance(p.begin(), p.end());
    if (pathCount < rootCount)
        return false;
    return std::equal(r.begin(), r.end(), p.begin());
}

cFileInformation cDirectoryWatcher::getFileInformation(const boost::filesystem::path& path) const
{
    return statItem(path).info;
}

std::wstring cDirectoryWatcher::cacheKey(const cFileAttribute& attribute) const
{
    return wide(fullPath(attribute));
}

void cDirectoryWatcher::addToInternalCache(const cFileAttribute& a)
{
    internalCache[cacheKey(a)] = a;
    const boost::filesystem::path full = fullPath(a);
    if (debugLoggingEnabled && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
        QIM::trace(QIM::DEBUG,
                   "[DirectoryWatcher] Adding notification to internal cache, %d %s size/timestamp %d / %ld",
                   a.actionType, full.string().c_str(), static_cast<int>(a.size), static_cast<long>(a.timestamp));

    const boost::filesystem::path parent = full.parent_path();
    const std::wstring wideParent = wide(parent);
    const size_t rootLength = wide(a.rootPath).size();
    if (wideParent.size() <= rootLength || internalCache.count(wideParent))
        return;
    const std::string relative = ConvertToUTF8(wideParent.substr(rootLength + 1));
    try {
        const cFileInformation info = getFileInformation(a.rootPath / relative);
        cFileAttribute folder;
        folder.rootPath = a.rootPath;
        folder.path = relative;
        folder.timestamp = info.timestamp;
        folder.isDirectory = true;
        internalCache[wideParent] = folder;
    } catch (const std::runtime_error& e) {
        reportError(false, std::string("Error in addToInternalCache: ") + e.what());
    } catch (...) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "[DirectoryWatcher] Offline scan error in addToInternalCache: %s",
                       parent.string().c_str());
        throw;
    }
}

std::vector<boost::filesystem::path> cDirectoryWatcher::initPathsToScan(const boost::filesystem::path& path,
                                                                        const boost::filesystem::path& root)
{
    if (path != root)
        return {path};
    std::vector<boost::filesystem::path> entries;
    for (boost::filesystem::directory_iterator it(root), end; it != end; ++it)
        entries.push_back(it->path());
    return entries;
}

std::vector<cFileAttribute> cDirectoryWatcher::addAllInPath(const boost::filesystem::path& path,
                                                            const boost::filesystem::path& root,
                                                            const std::function<void(float)>& progress)
{
    QIM::cScopedLoggingContext context("DW:addAllInPath");
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);

    std::vector<boost::filesystem::path> work = initPathsToScan(path, root);
    const size_t rootLength = wide(root).size();
    std::vector<cFileAttribute> result;

    // Links are followed, so a folder reached twice (a link to an ancestor) is recorded but not entered again.
    std::set<std::pair<dev_t, ino_t>> visited;
    if (path == root) {
        try {
            visited.insert(statItem(root).inode);
        } catch (const std::runtime_error&) {
        }
    }

    for (size_t i = 0; i < work.size(); ++i) {
        if (progress)
            progress(static_cast<float>(i) / static_cast<float>(work.size()));
        boost::filesystem::path p = work[i];
        QIM::handleWindowsLongUnicodePaths(p, false, false, false);

        sStat item;
        try {
            item = statItem(p);
        } catch (const std::runtime_error& e) {
            reportError(false, std::string("Error in addAllInPath: ") + e.what());
            continue;
        } catch (...) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "[DirectoryWatcher] Offline scan error in addAllInPath: %s", p.string().c_str());
            throw;
        }
        if (isFilteredOut(p, item.info.isDirectory))
            continue;

        std::wstring widePath = wide(p);
        if (widePath.size() > rootLength) {
            QIM::trimWindowsLongUnicodePathPrefix(p);
            widePath = wide(p);
            cFileAttribute a;
            a.rootPath = root;
            a.path = ConvertToUTF8(widePath.substr(rootLength + 1));
            a.timestamp = item.info.timestamp;
            a.size = item.info.size;
            a.isDirectory = item.info.isDirectory;
            a.actionType = Added;
            result.push_back(a);
            addToInternalCache(a);
            if (debugLoggingEnabled) {
                debugLogFile << "OFFLINE:\t";
                debugLogging(a);
            }
        }
        if (item.info.isDirectory && visited.insert(item.inode).second)
            for (boost::filesystem::directory_iterator it(p), end; it != end; ++it)
                work.push_back(it->path());
    }
    if (progress)
        progress(1.0f);
    return result;
}

void cDirectoryWatcher::debugLogging(const cFileAttribute& a)
{
    if (!debugLoggingEnabled)
        return;
    debugLogFile << a.timestamp << " [" << boost::io::quoted(a.rootPath.string(), '&') << "] "
                 << boost::io::quoted(a.path.string(), '&') << " " << a.actionType;
    if (a.actionType == RenamedFrom)
        debugLogFile << '\t';
    else
        debugLogFile << '\n' << std::flush;
}

bool cDirectoryWatcher::isFilteredOut(const boost::filesystem::path& path, bool isDirectory) const
{
    const std::string name = path.filename().string();
    if (name.rfind("._", 0) == 0)
        return true;
    if (isDirectory)
        return false;
    std::string extension;
    const auto dot = name.rfind('.');
    if (name != "." && name != ".." && dot != std::string::npos)
        extension = name.substr(dot);
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!extensions.empty() && extensions.front() == ".*")
        return false;
    return std::find(extensions.begin(), extensions.end(), extension) == extensions.end();
}

} // namespace QIM::FileSystem
