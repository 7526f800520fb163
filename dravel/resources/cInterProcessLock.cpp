#include "dravel/resources/cInterProcessLock.h"

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 10;
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kSharedFileMode = 0666;
constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kUserFileMode = 0600;

std::shared_mutex sLockFolderLock;
std::string sLockFolder = "/tmp/com.qimaudio.locks"; // guarded by sLockFolderLock

// Closes on scope exit unless released.
class cDescriptor
{
public:
    explicit cDescriptor(int fd = -1) : fFd(fd) {}
    ~cDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    void reset(int fd)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = fd;
    }
    int get() const { return fFd; }
    int release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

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
// carry the sticky bit. Returns -1 after an ERROR line.
int openFolderAt(int parent, const std::string& step, const std::string& path, const sLockPlace& place)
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
    return folder.release();
}

// Opens the lock file of name inside the place, creating what is missing; -1 after an ERROR line.
int openLockFile(const std::string& name, const sLockPlace& place)
{
    std::string folderPath = place.fFolder;
    while (folderPath.size() > 1 && folderPath.back() == '/')
        folderPath.pop_back();
    const size_t slash = folderPath.rfind('/');
    if (slash == std::string::npos || folderPath.size() < 2)
        return refuse("lock folder is not an absolute path", folderPath, EINVAL), -1;
    const std::string parentPath = slash == 0 ? "/" : folderPath.substr(0, slash);
    cDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return refuse("cannot open the folder above the lock folder", parentPath, errno), -1;
    cDescriptor folder(openFolderAt(parent.get(), folderPath.substr(slash + 1), folderPath, place));
    if (folder.get() < 0)
        return -1;

    const std::vector<std::string> steps = splitName(name);
    std::string path = folderPath;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        path += "/" + step;
        // A name never leads out of the lock folder.
        if (step.empty() || step == "." || step == "..")
            return refuse("lock name step is not a plain name", path, EINVAL), -1;
        if (i + 1 < steps.size()) {
            folder.reset(openFolderAt(folder.get(), step, path, place));
            if (folder.get() < 0)
                return -1;
        }
    }

    const std::string& leaf = steps.back();
    cDescriptor file;
    for (int attempt = 0; attempt < 2 && file.get() < 0; ++attempt) {
        file.reset(::openat(folder.get(), leaf.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() >= 0 || errno != ENOENT)
            break;
        file.reset(
            ::openat(folder.get(), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, place.fFileMode));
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

void releaseFile(int fd)
{
    setWholeFileLock(fd, F_UNLCK);
    ::close(fd);
}

sLockPlace sharedPlace()
{
    return {cUserAgnosticInterProcessLock::getLockFolder(), kSharedFolderMode, kSharedFileMode, true};
}

bool userPlace(sLockPlace& place)
{
    try {
        place = {ConvertToUTF8(iIOResourceInstance::getSystemPath("locks")), kUserFolderMode, kUserFileMode, false};
        return true;
    } catch (const std::exception& error) {
        QIM::trace(QIM::ERROR, "lock refused: no per-user lock folder: %s", error.what());
        return false;
    }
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

bool cFileLock::enter(int timeout, const sLockPlace& place)
{
    std::lock_guard<std::mutex> guard(fMutex);
    if (fHeld) {
        ++fHeld->fCount;
        return true;
    }
    const int fd = openLockFile(fName, place);
    if (fd < 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (setWholeFileLock(fd, F_WRLCK) == 0) {
            fHeld = std::make_unique<sHeldFile>();
            fHeld->fDescriptor = fd;
            return true;
        }
        const int error = errno;
        const bool busy = error == EAGAIN || error == EACCES;
        if (!busy)
            refuse("the file system refuses the lock", place.fFolder + "/" + fName, error);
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
    sLockPlace place;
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
