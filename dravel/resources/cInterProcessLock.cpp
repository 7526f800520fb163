#include "dravel/resources/cInterProcessLock.h"

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/Descriptor.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 10;
// Returned instead of a descriptor when a folder of a shared place belongs to another user.
constexpr int kForeignFolder = -2;
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kSharedFileMode = 0666;
constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kUserFileMode = 0600;

std::shared_mutex sLockFolderLock;
std::string sLockFolder = "/tmp/com.qimaudio.locks"; // guarded by sLockFolderLock

using QIM::cDescriptor;

std::vector<std::string> splitName(const std::string& name)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (true) {
        const size_t end = name.find('/', start);
        steps.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return steps;
        start = end + 1;
    }
}

bool refuse(const std::string& what, const std::string& path, int error)
{
    QIM::trace(QIM::ERROR, "lock refused: %s: %s (%s)", what.c_str(), path.c_str(), std::strerror(error));
    return false;
}

// Opens (creating when missing) one folder below parent without following a link; a shared place's folders must
// carry the sticky bit and belong to root or to this user, since a folder's owner may delete every lock file in
// it. Returns -1 after an ERROR line, kForeignFolder after one for another user's folder.
int openFolderAt(int parent, const std::string& step, const std::string& path, const cLockPlace& place)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    cDescriptor folder(::openat(parent, step.c_str(), flags));
    if (folder.get() < 0 && errno == ENOENT) {
        if (::mkdirat(parent, step.c_str(), place.fFolderMode) == 0) {
            folder.reset(::openat(parent, step.c_str(), flags));
            // The mode of a new folder went through the umask; only its maker sets it.
            if (folder.get() >= 0 && ::fchmod(folder.get(), place.fFolderMode) != 0)
                return refuse("cannot set the mode of the lock folder", path, errno), -1;
        } else if (errno == EEXIST) {
            folder.reset(::openat(parent, step.c_str(), flags));
        }
    }
    if (folder.get() < 0)
        return refuse("not a usable lock folder", path, errno), -1;
    struct stat status;
    if (::fstat(folder.get(), &status) != 0)
        return refuse("cannot query the lock folder", path, errno), -1;
    if (!S_ISDIR(status.st_mode))
        return refuse("not a folder", path, ENOTDIR), -1;
    if (place.fShared && (status.st_mode & S_ISVTX) == 0)
        return refuse("lock folder without the sticky bit", path, EPERM), -1;
    if (place.fShared && status.st_uid != 0 && status.st_uid != ::geteuid())
        return refuse("lock folder of another user, a per-user folder is used instead", path, EPERM), kForeignFolder;
    return folder.release();
}

// Opens the lock folder of the place by its path; -1 or kForeignFolder after an ERROR line.
int openLockFolder(const std::string& folderPath, const cLockPlace& place)
{
    const size_t slash = folderPath.rfind('/');
    if (slash == std::string::npos || folderPath.size() < 2)
        return refuse("lock folder is not an absolute path", folderPath, EINVAL), -1;
    const std::string parentPath = slash == 0 ? "/" : folderPath.substr(0, slash);
    cDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return refuse("cannot open the folder above the lock folder", parentPath, errno), -1;
    return openFolderAt(parent.get(), folderPath.substr(slash + 1), folderPath, place);
}

// The checked lock folders of this process, kept open: every lock of a place starts its walk from the same
// folder, so the check and the open of the path happen once. Owners of the folders never close them. Another
// user's folder is remembered as such, so that its ERROR line is written once.
class cFolderCache
{
public:
    // A descriptor owned by the cache; -1 or kForeignFolder after an ERROR line.
    int get(const std::string& folderPath, const cLockPlace& place)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        const auto it = fFolders.find(folderPath);
        if (it != fFolders.end())
            return it->second;
        const int fd = openLockFolder(folderPath, place);
        if (fd >= 0 || fd == kForeignFolder)
            fFolders.emplace(folderPath, fd);
        return fd;
    }
    // Forgets a folder that failed a walk (removed meanwhile, say); the next get opens the path afresh.
    void forget(const std::string& folderPath, int fd)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        const auto it = fFolders.find(folderPath);
        if (it != fFolders.end() && it->second == fd)
            fFolders.erase(it);
        // Not closed: another thread may still walk from it. The folders of a process are few.
    }

private:
    std::mutex fMutex;
    std::map<std::string, int> fFolders; // guarded by fMutex
};

cFolderCache& folderCache()
{
    static cFolderCache* sCache = new cFolderCache(); // lives to the process's end: locks are released late
    return *sCache;
}

// Opens the lock file of name below the folder; -1 or kForeignFolder after an ERROR line.
int openLockFileIn(int lockFolder, const std::string& folderPath, const std::string& name, const cLockPlace& place)
{
    const std::vector<std::string> steps = splitName(name);
    std::string path = folderPath;
    cDescriptor folder;
    int current = lockFolder;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        path += "/" + step;
        // A name never leads out of the lock folder.
        if (step.empty() || step == "." || step == "..")
            return refuse("lock name step is not a plain name", path, EINVAL), -1;
        if (i + 1 < steps.size()) {
            const int next = openFolderAt(current, step, path, place);
            if (next < 0)
                return next;
            folder.reset(next);
            current = folder.get();
        }
    }

    const std::string& leaf = steps.back();
    cDescriptor file;
    for (int attempt = 0; attempt < 2 && file.get() < 0; ++attempt) {
        file.reset(::openat(current, leaf.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() >= 0 || errno != ENOENT)
            break;
        file.reset(
            ::openat(current, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, place.fFileMode));
        if (file.get() >= 0)
            (void)::fchmod(file.get(), place.fFileMode); // a failure leaves the file to its maker alone
        else if (errno != EEXIST)
            break;
    }
    if (file.get() < 0)
        return refuse("cannot open the lock file", path, errno), -1;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refuse("lock file is not a regular file", path, EINVAL), -1;
    return file.release();
}

// Opens the lock file of name inside the place, creating what is missing; -1 or kForeignFolder after an ERROR
// line.
int openLockFile(const std::string& name, const cLockPlace& place)
{
    std::string folderPath = place.fFolder;
    while (folderPath.size() > 1 && folderPath.back() == '/')
        folderPath.pop_back();
    const int cached = folderCache().get(folderPath, place);
    if (cached < 0)
        return cached;
    const int fd = openLockFileIn(cached, folderPath, name, place);
    if (fd >= 0 || fd == kForeignFolder)
        return fd;
    // The kept folder may have gone: try once more from the path.
    folderCache().forget(folderPath, cached);
    const int fresh = folderCache().get(folderPath, place);
    return fresh < 0 || fresh == cached ? -1 : openLockFileIn(fresh, folderPath, name, place);
}

int setWholeFileLock(int fd, short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The descriptor is the only one of its open file description, so closing it releases the record lock; no
// other object's lock on the same file goes with it.
void releaseFile(int fd)
{
    ::close(fd);
}

cLockPlace sharedPlace()
{
    return {cUserAgnosticInterProcessLock::getLockFolder(), kSharedFolderMode, kSharedFileMode, true};
}

bool userPlace(cLockPlace& place)
{
    try {
        place = {ConvertToUTF8(iIOResourceInstance::getSystemPath("locks")), kUserFolderMode, kUserFileMode, false};
        return true;
    } catch (const std::exception& error) {
        QIM::trace(QIM::ERROR, "lock refused: no per-user lock folder: %s", error.what());
        return false;
    }
}

// Where the shared half goes when a folder of the shared place belongs to another user: a private folder beside the
// per-user one. It then excludes only this user's processes, but nobody else can delete its files.
bool sharedFallbackPlace(cLockPlace& place)
{
    if (!userPlace(place))
        return false;
    while (place.fFolder.size() > 1 && place.fFolder.back() == '/')
        place.fFolder.pop_back();
    place.fFolder += ".shared";
    return true;
}

} // namespace

cFileLock::cFileLock(std::string name, bool throwOnExtraExit)
    : fName(std::move(name)), fThrowOnExtraExit(throwOnExtraExit)
{}

cFileLock::~cFileLock()
{
    if (fHeld)
        releaseFile(fHeld->fDescriptor);
}

bool cFileLock::enter(int timeout, const cLockPlace& place)
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fHeld) {
        ++fHeld->fCount;
        return true;
    }
    int fd = openLockFile(fName, place);
    cLockPlace fallback;
    const bool fallen = fd == kForeignFolder && sharedFallbackPlace(fallback);
    if (fallen)
        fd = openLockFile(fName, fallback);
    if (fd < 0)
        return false;
    const cLockPlace& used = fallen ? fallback : place;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (setWholeFileLock(fd, F_WRLCK) == 0) {
            fHeld = std::make_unique<cHeldFile>();
            fHeld->fDescriptor = fd;
            return true;
        }
        const int error = errno;
        const bool busy = error == EAGAIN || error == EACCES;
        if (!busy)
            refuse("the file system refuses the lock", used.fFolder + "/" + fName, error);
        const bool timedOut =
            timeout >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout);
        if (!busy || timeout == 0 || timedOut) {
            releaseFile(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void cFileLock::exit()
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (!fHeld) {
        if (fThrowOnExtraExit)
            QIM_THROW("Trying to release cUserAgnosticInterProcessLock too many times!");
        return;
    }
    if (--fHeld->fCount == 0) {
        releaseFile(fHeld->fDescriptor);
        fHeld.reset();
    }
}

cUserAgnosticInterProcessLock::cUserAgnosticInterProcessLock(const std::string& name) : fLock(name, true) {}

bool cUserAgnosticInterProcessLock::enter(int timeout)
{
    return fLock.enter(timeout, sharedPlace());
}

void cUserAgnosticInterProcessLock::exit()
{
    fLock.exit();
}

void cUserAgnosticInterProcessLock::setLockFolder(const std::string& folder)
{
    std::unique_lock<std::shared_mutex> lock(sLockFolderLock);
    sLockFolder = folder;
}

std::string cUserAgnosticInterProcessLock::getLockFolder()
{
    std::shared_lock<std::shared_mutex> lock(sLockFolderLock);
    return sLockFolder;
}

cInterProcessLock::cInterProcessLock(const juce::String& name)
    : fUserLock(std::make_unique<cFileLock>(name.toStdString(), false)),
      fUserAgnosticLock(std::make_unique<cUserAgnosticInterProcessLock>(name.toStdString()))
{}

cInterProcessLock::~cInterProcessLock()
{
    fUserAgnosticLock.reset();
    fUserLock.reset();
}

bool cInterProcessLock::enter(int timeout)
{
    cLockPlace place;
    if (!userPlace(place) || !fUserLock->enter(timeout, place))
        return false;
    if (fUserAgnosticLock->enter(timeout))
        return true;
    fUserLock->exit();
    return false;
}

void cInterProcessLock::exit()
{
    fUserLock->exit();
    fUserAgnosticLock->exit();
}

cResourceLock::cResourceLock(const juce::String& name, int timeout) : fLock(name)
{
    fTaken = fLock.enter(timeout);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "cResourceLock(%p): %s (%s)", static_cast<void*>(this), name.toRawUTF8(),
                   fTaken ? "taken" : "not taken");
}

cResourceLock::~cResourceLock()
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "cResourceLock(%p): killed: (%s)", static_cast<void*>(this),
                   fTaken ? "taken" : "not taken");
}

std::string createFileResourceId(const std::string& name)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(name.size() * 3);
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("-+.()_ ", byte) != nullptr;
        if (plain && byte != 0) {
            id += c;
        } else {
            id += '%';
            id += kHex[byte >> 4];
            id += kHex[byte & 0xF];
        }
    }
    return id;
}

std::string resourceLockName(const char* iDomain, const char* iResourceSpec)
{
    return std::string("QIM/") + (iDomain ? iDomain : "") + "__" +
           createFileResourceId(iResourceSpec ? iResourceSpec : "");
}
