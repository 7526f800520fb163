// The file operations of the resource instance.

#include "dravel/resources/ZipExtraction.h"
#include "dravel/resources/cIOResourceInstance.h"
#include "dravel/resources/cInterProcessLock.h"
#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

fs::path fullPath(iIOResourceInstance& instance, const char* iDomain, const char* iResourceSpec)
{
    return fs::path(ConvertToUTF8(instance.getResourcePath(iDomain, iResourceSpec)));
}

bool pathExistsAt(const fs::path& path)
{
    // Follows links, so a dangling link counts as missing.
    return fs::exists(fs::status(path));
}

void createParentOf(const fs::path& path)
{
    // A bare file name has no parent, and there is then nothing to create.
    if (path.has_parent_path())
        QIM::createDirectories(path.parent_path());
}

// The text of the error of a guarded step: prefix + "exception: " + its text + tail, or prefix +
// "unknown exception: " for anything not derived from std::exception. Call inside a catch block.
std::string caughtMessage(const std::string& prefix, const std::string& tail)
{
    // Rethrows the exception being handled to sort it by type, which lets one function serve
    // several catch-all blocks. With no exception in flight the bare throw would end the process.
    try {
        throw;
    } catch (const std::exception& error) {
        return prefix + "exception: " + error.what() + tail;
    } catch (...) {
        return prefix + "unknown exception: ";
    }
}

std::string sourceAndDestination(const char* iSourceDomain, const char* iSourceResourceSpec,
                                 const char* iDestinationDomain, const char* iDestinationResourceSpec)
{
    return "source: " + resourceAsString(iSourceDomain, iSourceResourceSpec) +
           " | destination: " + resourceAsString(iDestinationDomain, iDestinationResourceSpec);
}

// The form of createFolder and isFolderEmpty: a std::exception leaves untraced, anything else with the trace.
template <typename tBody>
auto guardedResourceStep(const char* name, const char* iDomain, const char* iResourceSpec, tBody body)
{
    try {
        // The deduced return type lets the same wrapper carry a body that returns nothing and one
        // that returns a bool.
        return body();
    } catch (const std::exception& error) {
        // The new error keeps only the text: a filesystem_error arrives at the caller as a plain
        // runtime_error, without its error code.
        throw std::runtime_error(std::string(name) + "() exception: " + error.what() +
                                 " | resource: " + resourceAsString(iDomain, iResourceSpec));
    } catch (...) {
        QIM_THROW(std::runtime_error(std::string(name) +
                                     "() unknown exception: resource: " + resourceAsString(iDomain, iResourceSpec)));
    }
}

} // namespace

uint64_t cIOResourceInstance::getResourceSize(const char* iDomain, const char* iResourceSpec)
{
    // A missing file throws, so no size value stands for failure.
    return fs::file_size(fullPath(*this, iDomain, iResourceSpec));
}

std::string cIOResourceInstance::getResourceModifiedTime(const char* iDomain, const char* iResourceSpec)
{
    return getDateString(fs::last_write_time(fullPath(*this, iDomain, iResourceSpec)));
}

bool cIOResourceInstance::existsResourceFolder(const char* iDomain, const char* iResourceSpec)
{
    // A missing path gives false instead of an error, and a link to a folder counts as a folder.
    return fs::is_directory(fs::status(fullPath(*this, iDomain, iResourceSpec)));
}

void cIOResourceInstance::saveFile(const char* iDomain, const char* iResourceSpec, const char* data, int size,
                                   bool append)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual void cIOResourceInstance::saveFile(const char *, const char *, const char *, int, bool)");
    const fs::path path = fullPath(*this, iDomain, iResourceSpec);
    // Must be read before anything is written: it decides between appending and replacing, whether
    // the parent folder is created, and whether a failure may delete the file.
    const bool existed = pathExistsAt(path);
    std::string message;
    try {
        // Appending to a missing file takes the other branch, which also creates its folder; the
        // file then holds just the new data.
        if (append && existed) {
            QIM::appendFile(path, data, static_cast<size_t>(size));
        } else {
            if (!existed)
                createParentOf(path);
            QIM::writeFileAtomic(path, data, static_cast<size_t>(size));
        }
    } catch (const std::exception& error) {
        // The error is kept as text, not thrown here, so that the cleanup below runs first for
        // both kinds of exception.
        message = std::string("saveFile() exception: ") + error.what() +
                  " | resource: " + resourceAsString(iDomain, iResourceSpec);
    } catch (...) {
        message = "saveFile() unknown exception: resource: " + resourceAsString(iDomain, iResourceSpec);
    }
    if (message.empty())
        return;
    // Only a path that was missing at the start is removed, so a failed save never deletes a file
    // that was there before. An error of the removal is dropped in favour of the one that caused
    // it.
    if (!existed && !path.empty()) {
        boost::system::error_code ignored;
        fs::remove(path, ignored);
    }
    throw std::runtime_error(message);
}

void cIOResourceInstance::checkPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool checkOwner,
                                                    bool executable)
{
    const fs::path path = fullPath(*this, iDomain, iResourceSpec);
    // Followed like any link: a dangling one names nothing to check.
    const fs::file_status status = fs::status(path);
    // A missing resource passes the check without an error.
    if (!fs::exists(status))
        return;
    // The iterator below yields only the contents of a folder, so the top entry needs its own
    // check.
    checkPermissionsOf(path, checkOwner, executable);
    if (!fs::is_directory(status))
        return;
    // Linked folders inside the tree are checked as entries but not entered, which is the
    // iterator's default. The first entry that fails throws out of the walk, leaving the rest
    // unchecked.
    for (fs::recursive_directory_iterator it(path), end; it != end; ++it)
        checkPermissionsOf(it->path(), checkOwner, executable);
}

void cIOResourceInstance::checkPermissionsOf(const fs::path& path, bool checkOwner, bool executable)
{
    // Compares with the real user and group ids of the process, and follows links, so a link is
    // judged by its target. The group is tested first: when both differ, the message names the
    // group.
    if (checkOwner) {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            throw std::runtime_error("Can't read owner of " + path.string() + " Error was " + std::to_string(errno));
        if (info.st_gid != ::getgid())
            throw std::runtime_error("Wrong group owner of " + path.string() + " Expected owner " +
                                     std::to_string(::getgid()) + " Current owner " + std::to_string(info.st_gid));
        if (info.st_uid != ::getuid())
            throw std::runtime_error("Wrong owner of " + path.string() + " Expected owner " +
                                     std::to_string(::getuid()) + " Current owner " + std::to_string(info.st_uid));
    }
    const fs::file_status status = fs::status(path);
    if (status.permissions() == fs::perms_not_known)
        throw std::runtime_error("Can't read permissions of " + path.string());
    // A folder needs the execute bits to be entered, so it is held to 0755 even when executable is
    // false.
    const unsigned needed = (executable || fs::is_directory(status)) ? 0755u : 0644u;
    // Each needed bit must be set, while extra bits do no harm: 0775 & 0755 is 0755 and passes;
    // 0644 & 0755 is 0644 and fails for a program.
    if ((static_cast<unsigned>(status.permissions()) & needed) != needed)
        throw std::runtime_error("Missing one or more needed permissions for" + path.string());
}

void cIOResourceInstance::setPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool)
{
    fullPath(*this, iDomain, iResourceSpec);
}

void cIOResourceInstance::copyFile(const char* iSourceDomain, const char* iSourceResourceSpec,
                                   const char* iDestinationDomain, const char* iDestinationResourceSpec,
                                   bool recursiveOnFailure)
{
    // Both paths are resolved outside the try, so an error of the resolution leaves as it is and
    // doesn't start the recursive copy.
    const fs::path source = fullPath(*this, iSourceDomain, iSourceResourceSpec);
    const fs::path destination = fullPath(*this, iDestinationDomain, iDestinationResourceSpec);
    std::string message;
    try {
        createParentOf(destination);
        // Without an overwrite option this fails when the destination exists, and it can't copy a
        // folder. With recursiveOnFailure both cases go on to copyRecursive, so that flag also
        // permits overwriting.
        fs::copy_file(source, destination);
    } catch (...) {
        message = caughtMessage("copyFile() ", " | ");
    }
    if (!message.empty() && recursiveOnFailure) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "trying copyRecursive due to: %s", message.c_str());
        try {
            copyRecursive(source, destination);
            return;
        } catch (...) {
            // Replaces the message of the first attempt, which then survives only in the trace
            // above, if tracing is on.
            message = caughtMessage("copyFile() copyRecursive: ", " | ");
        }
    }
    if (!message.empty())
        throw std::runtime_error(message + sourceAndDestination(iSourceDomain, iSourceResourceSpec, iDestinationDomain,
                                                                iDestinationResourceSpec));
}

bool cIOResourceInstance::moveRenameFile(const char* iSourceDomain, const char* iSourceResourceSpec,
                                         const char* iDestinationDomain, const char* iDestinationResourceSpec,
                                         bool noThrow)
{
    std::string message;
    try {
        // Resolved inside the try, unlike in copyFile, so that noThrow covers a failing resolution
        // too.
        const fs::path source = fullPath(*this, iSourceDomain, iSourceResourceSpec);
        // Leaving out both destination arguments turns the move into a delete. A source that is
        // already gone still counts as success, since remove reports it by its result, which is
        // not looked at. A folder must be empty.
        if (!iDestinationDomain && !iDestinationResourceSpec) {
            fs::remove(source);
        } else {
            const fs::path destination = fullPath(*this, iDestinationDomain, iDestinationResourceSpec);
            createParentOf(destination);
            // Replaces an existing destination file. A rename can't cross file systems; that case
            // ends as an error, with no copy tried instead.
            fs::rename(source, destination);
        }
    } catch (...) {
        message = caughtMessage("moveRenameFile() ", " | ");
    }
    // An empty message means success: caughtMessage starts with its prefix, so a caught error
    // can't leave it empty.
    if (message.empty())
        return true;
    if (!noThrow)
        throw std::runtime_error(message + sourceAndDestination(iSourceDomain, iSourceResourceSpec, iDestinationDomain,
                                                                iDestinationResourceSpec));
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "moveRenameFile() noThrow error: %s", message.c_str());
    return false;
}

void cIOResourceInstance::extractFile(const char* iSourceDomain, const char* iSourceResourceSpec,
                                      const char* iDestinationDomain, const char* iDestinationResourceSpec)
{
    const fs::path source = fullPath(*this, iSourceDomain, iSourceResourceSpec);
    const fs::path destination = fullPath(*this, iDestinationDomain, iDestinationResourceSpec);
    // The extraction reports failure as text, and an empty text means it succeeded.
    const std::string failure = extractZipArchive(source, destination);
    if (!failure.empty())
        QIM_THROW(std::runtime_error(
            "extractFile() failed: " + failure + " | " +
            sourceAndDestination(iSourceDomain, iSourceResourceSpec, iDestinationDomain, iDestinationResourceSpec)));
}

void cIOResourceInstance::createFolder(const char* iDomain, const char* iResourceSpec, bool parentOnly)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual void cIOResourceInstance::createFolder(const char *, const char *, bool)");
    // The path is resolved inside the body, so a failing resolution also gets the method's name
    // and the resource in its error.
    guardedResourceStep("createFolder", iDomain, iResourceSpec, [&] {
        const fs::path path = fullPath(*this, iDomain, iResourceSpec);
        // With parentOnly the last step is left out: for a path ending in "a/b.txt" the folders
        // down to "a" are created.
        QIM::createDirectories(parentOnly ? path.parent_path() : path);
    });
}

bool cIOResourceInstance::isFolderEmpty(const char* iDomain, const char* iResourceSpec)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual bool cIOResourceInstance::isFolderEmpty(const char *, const char *)");
    // is_empty also accepts a file, and is then true for a size of zero. A missing path throws.
    return guardedResourceStep("isFolderEmpty", iDomain, iResourceSpec,
                               [&] { return fs::is_empty(fullPath(*this, iDomain, iResourceSpec)); });
}

std::vector<std::wstring>& cIOResourceInstance::getIgnoreResources(const char* iDomain)
{
    // Exclusive even though this looks like a read, because operator[] inserts an empty list for a
    // name seen for the first time. The returned reference stays valid when other names are added,
    // since map nodes don't move.
    std::unique_lock<std::shared_mutex> lock(fLock);
    return fIgnoreResources[iDomain ? iDomain : ""];
}

pResourceLock cIOResourceInstance::lockResource(const char* iDomain, const char* iResourceSpec, int timeout)
{
    // The constructor does the waiting: a timeout of 0 tries once, a negative one waits without
    // limit. The name escapes the spec but not the domain: "app" with "a/b" becomes
    // "QIM/app__a%2fb", so a slash in the spec adds no folder level.
    auto lock = std::make_shared<cResourceLock>(
        juce::String::fromUTF8(resourceLockName(iDomain, iResourceSpec).c_str()), timeout);
    // A lock that was not taken is dropped here, so a caller holding a non-null pointer holds the
    // lock until the last copy of it goes.
    return lock->isTaken() ? lock : pResourceLock();
}

bool cIOResourceInstance::isResourceLocked(const char* iDomain, const char* iResourceSpec)
{
    iIOResourceInstance& instance = *this;
    // Finds out by trying to take the lock once. If that works, the temporary releases it at the
    // end of this statement, so the answer may be outdated on return, and another taker can find
    // the lock busy for that moment. A lock held elsewhere in this process counts as locked too,
    // as does one whose file can't be opened.
    return instance.lockResource(iDomain, iResourceSpec, 0) == nullptr;
}
