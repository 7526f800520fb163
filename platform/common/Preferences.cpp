/*
 * Keeps each preference value in a file of its own, found from user, application identifier and
 * key. Writing puts a type byte before the data and replaces the file in one step, or removes it
 * when there is no data; reading loads the whole file, checks that byte and strips it. Both go
 * through preferencesFile, so they agree on the path. The root folders are the only shared state
 * and are read and replaced under one mutex.
 */
#include "platform/common/Preferences.h"

#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"
#include "platform/linux/XdgFolders.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace QIM {

namespace {

// The maker's reverse-DNS prefix, as in the lock folder and the application package names.
constexpr const char* kMakerPrefix = "com.qimaudio";

std::mutex sRootsLock;
std::string sCurrentUserRoot; // guarded by sRootsLock; empty: the default
std::string sAllUsersRoot;    // guarded by sRootsLock; empty: the default

fs::path root(ePreferencesUser user)
{
    {
        // The returned path is built before the lock is released, so a concurrent change of the
        // roots cannot disturb the copy.
        std::lock_guard<std::mutex> lock(sRootsLock);
        const std::string& overridden = user == ePreferencesUser::kCurrentUser ? sCurrentUserRoot : sAllUsersRoot;
        if (!overridden.empty())
            return overridden;
    }
    if (user == ePreferencesUser::kCurrentUser)
        return fs::path(Xdg::configHome()) / kMakerPrefix / "prefs";
    return fs::path("/var/lib") / kMakerPrefix / "prefs";
}

// Turns a key of arbitrary bytes, even "/" or NUL, into a plain file name, with distinct keys
// giving distinct names: "a/b" becomes "612f62".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps both digit indexes within 0 to 15 for bytes from 0x80 up; a signed
    // char could shift to a negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Creates every missing level of the folder with mode 0700.
void createPrivateFolders(const fs::path& folder)
{
    fs::path level;
    for (const fs::path& element : folder) {
        level /= element;
        // Levels that already exist, starting with "/" itself, report EEXIST and keep their
        // present mode.
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            QIM_THROW(xFilesystemError("cannot create preferences folder", level, cLastError()));
    }
}

void traceNotAvailable()
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        trace(INFO, "%s", "preferences value not available");
}

// Owns one descriptor and closes it on every way out of readStored, exceptions included. A
// negative value from a failed open is held but not closed; copying is barred because two owners
// would close the same descriptor twice.
class cDescriptor
{
public:
    explicit cDescriptor(int fd) : fFd(fd) {}
    ~cDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    int get() const { return fFd; }

private:
    int fFd;
};

// The stored bytes, or false when there is no value to read.
bool readStored(const fs::path& file, ePreferencesUser user, std::vector<char>& stored)
{
    // With O_NOFOLLOW a symbolic link in the file's place makes the open fail, which ends in the
    // exception below and not in "no value".
    const cDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || (error == EACCES && user == ePreferencesUser::kAllUsers))
            return false;
        QIM_THROW(xFilesystemError("cannot read preference data", file, cLastError(error)));
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0)
            stored.insert(stored.end(), buffer, buffer + got);
        else if (got == 0)
            return true;
        else if (errno != EINTR)
            QIM_THROW(xFilesystemError("cannot read preference data", file, cLastError()));
    }
}

} // namespace

fs::path preferencesFolder(const std::string& applicationId, ePreferencesUser user)
{
    // "." and ".." would lead out of the application's own folder. The explicit length 2 is needed
    // to get the NUL into the search set, as the literal would otherwise end before it.
    if (applicationId.empty() || applicationId == "." || applicationId == ".." ||
        applicationId.find_first_of(std::string("/\0", 2)) != std::string::npos)
        QIM_THROW(std::invalid_argument("invalid preferences application identifier"));
    return root(user) / applicationId;
}

fs::path preferencesFile(const std::string& applicationId, const std::string& key, ePreferencesUser user)
{
    // An empty key has an empty hex name, so the path would mean the folder and not a file in it.
    if (key.empty())
        QIM_THROW(std::invalid_argument("empty preferences key"));
    return preferencesFolder(applicationId, user) / hex(key);
}

void setPreferencesRootsForTesting(const std::string& currentUserRoot, const std::string& allUsersRoot)
{
    std::lock_guard<std::mutex> lock(sRootsLock);
    sCurrentUserRoot = currentUserRoot;
    sAllUsersRoot = allUsersRoot;
}

void WriteToPreferencesFile(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                            const std::vector<unsigned char>& data)
{
    std::vector<char> value;
    if (!data.empty()) {
        try {
            // Reserving the type byte and the data together means the two insertions below cannot
            // reallocate: 3 data bytes need 4.
            value.reserve(data.size() + 1);
        } catch (const std::bad_alloc&) {
            QIM_THROW(xZVException("Cannot create CF data object"));
        }
        value.push_back(static_cast<char>(kPreferencesDataType));
        value.insert(value.end(), data.begin(), data.end());
    }

    // Resolved outside the try block, so std::invalid_argument for a bad identifier or key reaches
    // the caller unchanged.
    const fs::path file = preferencesFile(applicationId, key, user);
    try {
        // Empty here means that data was empty, as any other value has at least its type byte.
        // Removing a value that does not exist counts as success.
        if (value.empty()) {
            if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
                QIM_THROW(xFilesystemError("cannot remove preference data", file, cLastError()));
        } else {
            createPrivateFolders(file.parent_path());
            writeFileAtomic(file, value.data(), value.size(), 0600);
        }
    } catch (const std::exception&) {
        // The cause is in the log already; the value is not.
        QIM_THROW(xZVException("Cannot synchronize / flush preference data"));
    }
}

void ReadFromPreferencesFile(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                             std::vector<unsigned char>& data)
{
    std::vector<char> stored;
    if (!readStored(preferencesFile(applicationId, key, user), user, stored)) {
        traceNotAvailable();
        data.clear();
        return;
    }
    // The emptiness test must come first, because front() needs at least one byte.
    if (stored.empty() || static_cast<unsigned char>(stored.front()) != kPreferencesDataType)
        QIM_THROW(xZVException("CF type is not data type"));
    data.assign(stored.begin() + 1, stored.end());
}

} // namespace QIM
