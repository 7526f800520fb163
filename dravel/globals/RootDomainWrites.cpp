#include "dravel/globals/RootDomainWrites.h"

#include "helpertool/trust/Descriptor.h"
#include "helpertool/trust/FileIdentity.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A copy made by root must not hand out root's rights: no set-user-id, set-group-id or sticky bit.
constexpr mode_t kCopiedModeBits = 0777;

[[noreturn]] void unreadable(const std::string& name)
{
    throw std::runtime_error("the source cannot be read by the user: " + name + ": " + std::strerror(errno));
}

[[noreturn]] void unwritable(const std::string& destination)
{
    throw std::runtime_error("cannot write " + destination + ": " + std::strerror(errno));
}

void copyFileReadAsUser(int source, mode_t mode, const std::string& destination)
{
    const QIM::cRootFileAccess asRoot;
    const QIM::cDescriptor target(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & kCopiedModeBits));
    if (target.get() < 0)
        unwritable(destination);
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            unwritable(destination);
        if (got == 0)
            break;
        offset += got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target.get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                unwritable(destination);
            done += put;
        }
    }
    // The creation mode went through the umask.
    if (::fchmod(target.get(), mode & kCopiedModeBits) != 0)
        unwritable(destination);
}

void copyFolderReadAsUser(int source, mode_t mode, const std::string& destination, const std::string& sourceName)
{
    {
        const QIM::cRootFileAccess asRoot;
        if (::mkdir(destination.c_str(), 0700) != 0)
            unwritable(destination);
    }
    // A listing of its own, so that the folder's descriptor keeps serving the opens below.
    QIM::cDescriptor own(::openat(source, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = own.get() < 0 ? nullptr : ::fdopendir(own.get());
    if (!listing)
        unreadable(sourceName);
    own.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, &::closedir);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entryName = sourceName + "/" + name;
        const std::string target = destination + "/" + name;
        struct stat status
        {};
        if (::fstatat(source, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            unreadable(entryName);
        if (S_ISLNK(status.st_mode)) {
            std::vector<char> text(static_cast<size_t>(status.st_size > 0 ? status.st_size : 4096) + 1);
            const ssize_t length = ::readlinkat(source, name.c_str(), text.data(), text.size());
            if (length < 0 || static_cast<size_t>(length) >= text.size())
                unreadable(entryName);
            const QIM::cRootFileAccess asRoot;
            if (::symlink(std::string(text.data(), static_cast<size_t>(length)).c_str(), target.c_str()) != 0)
                unwritable(target);
            continue;
        }
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            throw std::runtime_error("not a file, folder or link: " + entryName);
        // O_NOFOLLOW: the entry may have been replaced by a link since it was looked at.
        const QIM::cDescriptor opened(::openat(source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (opened.get() < 0)
            unreadable(entryName);
        copyReadAsUser(opened.get(), target, entryName);
    }
    const QIM::cRootFileAccess asRoot;
    if (::chmod(destination.c_str(), mode & kCopiedModeBits) != 0)
        unwritable(destination);
}

} // namespace

bool writesAsRootForUser(iIOResourceInstance& instance, const char* domain)
{
    if (::geteuid() != 0 || ::setfsuid(static_cast<uid_t>(-1)) == 0)
        return false;
    // A folder not made yet is made where its nearest existing parent is.
    std::filesystem::path folder = ConvertToUTF8(instance.getResourcePath(domain, nullptr));
    folder = folder.lexically_normal();
    for (;;) {
        struct stat status
        {};
        if (::stat(folder.c_str(), &status) == 0)
            return status.st_uid == 0;
        if (errno != ENOENT || !folder.has_relative_path())
            return false;
        folder = folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path();
    }
}

void copyReadAsUser(int source, const std::string& destination, const std::string& sourceName)
{
    struct stat status
    {};
    if (::fstat(source, &status) != 0)
        unreadable(sourceName);
    if (S_ISDIR(status.st_mode))
        copyFolderReadAsUser(source, status.st_mode, destination, sourceName);
    else if (S_ISREG(status.st_mode))
        copyFileReadAsUser(source, status.st_mode, destination);
    else
        throw std::runtime_error("not a file, folder or link: " + sourceName);
}

int openReadAsUser(const std::string& path)
{
    const int source = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        QIM_THROW(std::runtime_error("the source cannot be read by the user: " + path + ": " + std::strerror(errno)));
    return source;
}

void extractReadAsUser(iIOResourceInstance& instance, int source, const char* domain, const char* path)
{
    // Root reopens the file the user opened, not whatever the user's path names by then.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(source);
    const QIM::cRootFileAccess asRoot;
    instance.extractFile("raw", byDescriptor.c_str(), domain, path);
}

int openDownloadTargetAsRoot(iIOResourceInstance& instance, const char* domain, const char* path)
{
    const std::string fullPath = ConvertToUTF8(instance.getResourcePath(domain, path));
    const QIM::cRootFileAccess asRoot;
    instance.createFolder(domain, path, true);
    // O_NONBLOCK: a FIFO in the file's place must not hold the open up.
    QIM::cDescriptor target(::open(fullPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat status
    {};
    if (target.get() < 0 || ::fstat(target.get(), &status) != 0)
        QIM_THROW(
            std::runtime_error("cDownloadManager: could not create file: " + fullPath + ", " + std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        QIM_THROW(std::runtime_error("cDownloadManager: could not create file: " + fullPath + ", not a file"));
    if ((status.st_mode & 07777 & ~kCopiedModeBits) != 0 &&
        ::fchmod(target.get(), status.st_mode & kCopiedModeBits) != 0)
        QIM_THROW(
            std::runtime_error("cDownloadManager: could not create file: " + fullPath + ", " + std::strerror(errno)));
    return target.release();
}

void setExecutableAsRoot(iIOResourceInstance& instance, const char* domain, const char* path)
{
    const auto failed = [&](int error) {
        QIM_THROW(std::runtime_error(std::string("setAsExecutable() failed: ") + std::strerror(error) +
                                     " | resource: " + resourceAsString(domain, path)));
    };
    const std::string folder = ConvertToUTF8(instance.getResourcePath(domain, nullptr));
    const std::string file = ConvertToUTF8(instance.getResourcePath(domain, path));
    if (file.compare(0, folder.size(), folder) != 0)
        failed(EXDEV);
    std::vector<std::string> steps;
    std::stringstream below(file.substr(folder.size()));
    for (std::string step; std::getline(below, step, '/');) {
        if (step == "..")
            failed(EXDEV);
        if (!step.empty() && step != ".")
            steps.push_back(step);
    }
    if (steps.empty())
        failed(EISDIR);
    const QIM::cRootFileAccess asRoot;
    QIM::cDescriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        failed(errno);
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        const int next = ::openat(at.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        at.reset(next);
        if (next < 0)
            failed(error);
    }
    const QIM::cDescriptor target(
        ::openat(at.get(), steps.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status
    {};
    if (target.get() < 0 || ::fstat(target.get(), &status) != 0)
        failed(errno);
    if (!S_ISREG(status.st_mode))
        failed(EINVAL);
    if (::fchmod(target.get(), 0755) != 0)
        failed(errno);
}
