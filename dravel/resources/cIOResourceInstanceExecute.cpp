// The program and system operations of the resource instance.

#include "dravel/resources/ProgramExecution.h"
#include "dravel/resources/cIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/ProcessSpawn.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// Null reads as empty text, so callers may hand optional C strings straight through.
std::wstring wideOf(const char* text)
{
    return ConvertToWideStringFromUTF8(text ? text : "");
}

// The folder that holds the file, or the folder itself.
std::string revealTarget(const std::string& path)
{
    // stat follows links, so a link to a folder is shown as that folder; a path that can't be read
    // falls through to the folder above it.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return path;
    // "/a/b.wav" gives "/a"; "/b.wav" (slash at 0) and a text without a slash both give "/".
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool cIOResourceInstance::execute(const char* kind, const char* iDomain, const char* iResourceSpec,
                                  const char* arguments, bool asRoot, const char* executableName)
{
    const std::string kindText = kind ? kind : "";
    if (kindText == "showfile") {
        QIM::openWithDesktop(revealTarget(ConvertToUTF8(getResourcePath(iDomain, iResourceSpec))));
        return true;
    }
    // Here iResourceSpec is the address itself and must not go through getResourcePath; the domain
    // and executableName play no part.
    if (kindText == "web")
        return systemExecute("web", wideOf(iResourceSpec), wideOf(arguments), asRoot, "");

    std::wstring path = getResourcePath(iDomain, iResourceSpec);
    const std::string spec = iResourceSpec ? iResourceSpec : "";
    // A zipped program is unpacked beside its archive and started from there: "tools/run.zip" is
    // extracted into "tools", then path loses its last four characters and ends in "tools/run".
    // The archive must therefore hold an entry named like itself.
    if (QIM::hasExtension(spec.c_str(), "zip")) {
        const auto slash = spec.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : spec.substr(0, slash);
        extractFile(iDomain, iResourceSpec, iDomain, folder.empty() ? nullptr : folder.c_str());
        path.resize(path.size() - 4);
    }
    return systemExecute(kind, path, wideOf(arguments), asRoot, executableName);
}

void cIOResourceInstance::restartAsAdmin(const char* extra)
{
    // "admin" comes first, with extra after one space: extra "x" gives "admin x".
    restartExecutableAsRoot(extra ? std::string("admin ") + extra : std::string("admin"));
}

void cIOResourceInstance::setAsExecutable(const char* iDomain, const char* iResourceSpec)
{
    const std::wstring path = getResourcePath(iDomain, iResourceSpec);
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "setAsExecutable: %ls", path.c_str());
    // Sets the whole mode instead of adding the execute bits, so any wider bits the file had, such
    // as group write, are lost.
    if (chmod(ConvertToUTF8(path).c_str(), 0755) != 0) {
        const std::string reason = std::strerror(errno); // the trace of the throw may change errno
        QIM_THROW(std::runtime_error("setAsExecutable() failed: " + reason +
                                     " | resource: " + resourceAsString(iDomain, iResourceSpec)));
    }
}

int64_t cIOResourceInstance::getFreeDiskSpace(const char* path)
{
    struct statvfs info;
    // -1 marks a failed query, so that 0 can still mean a full disk.
    if (!path || statvfs(path, &info) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for root. Both factors are widened before the
    // product: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}
