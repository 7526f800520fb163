/*
 * Prepares the process around the application: closes descriptors, raises the soft open-files
 * limit, drops the display variables and settles which folders and file identity a copy works
 * with. For the root helper copy, a command-line folder must pass the ownership check against the
 * requester before it becomes a resource override. The effects are process-wide, so order matters:
 * adoptRootCopyUser has to run before overrideRootCopyLocks, whose mkdir creates the lock folder
 * under the adopted ids.
 */
#include "dravel/DravelStandalone/StartupSteps.h"

#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "helpertool/trust/FileIdentity.h"
#include "helpertool/trust/TrustChecker.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/UserPrivateFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace DravelStandalone {

void closeInheritedDescriptors(long openMax)
{
    if (openMax < 7)
        return;
    // openMax is one past the highest number: 1024 closes 6 to 1023, and 7 closes 6 alone.
    const auto last = static_cast<unsigned int>(std::min<long>(openMax - 1, UINT_MAX));
    if (::close_range(6, last, 0) == 0)
        return;
    // Where the kernel lacks or refuses close_range, the numbers are closed one by one; results
    // are ignored because a number may not be open.
    for (unsigned int fd = 6; fd <= last; ++fd)
        ::close(static_cast<int>(fd));
}

void forgetDisplayInHelperCopy()
{
    if (!isHelperProcess())
        return;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

cOpenFilesLimitCalls systemOpenFilesLimitCalls()
{
    return {[](rlimit& limit) { return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : errno; },
            [](const rlimit& limit) { return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : errno; }};
}

void raiseOpenFilesLimit(const cOpenFilesLimitCalls& calls)
{
    const auto traceLimit = [&](const char* format) {
        // Zeroed so that a get that fails without filling it leaves 0 and 0; the loop below then
        // finds nothing to raise and sets nothing.
        rlimit limit{};
        calls.get(limit);
        QIM::trace(QIM::INFO, format, static_cast<unsigned long long>(limit.rlim_cur),
                   static_cast<unsigned long long>(limit.rlim_max));
        return limit;
    };
    QIM::trace(QIM::INFO, "%s", "before rlimit");
    const rlimit before = traceLimit("getrlimit() before %llu, %llu");
    for (rlim_t n = 20000; n >= 1000; n -= 1000) {
        rlimit wanted = before;
        // With soft 1024 and hard 4096, n = 20000 asks for 4096. If that is refused, 4096 is asked
        // for again until n reaches 4000; at n = 1000 the value is below the soft limit and the
        // loop ends.
        wanted.rlim_cur = before.rlim_max == RLIM_INFINITY ? n : std::min(n, before.rlim_max);
        if (wanted.rlim_cur <= before.rlim_cur)
            break;
        const int error = calls.set(wanted);
        if (error == 0)
            break;
        QIM::trace(QIM::INFO, "setrlimit(%llu) error: %d", static_cast<unsigned long long>(n), error);
    }
    traceLimit("getrlimit() after %llu, %llu");
    QIM::trace(QIM::INFO, "%s", "after rlimit");
}

uid_t rootCopyRequester()
{
    const char* text = std::getenv("PKEXEC_UID");
    // strtoul would skip leading spaces and accept a sign, turning "-1" into a huge number, so the
    // first character must be a digit.
    if (!text || *text < '0' || *text > '9')
        return ::getuid();
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 10);
    // Overflow (errno), trailing text such as "1000x", and the value of uid_t -1, which system
    // calls take as "no id", fall back to the real user.
    if (errno != 0 || *end != 0 || number >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return ::getuid();
    return static_cast<uid_t>(number);
}

bool isAcceptedRootCopyFolder(const std::string& folder, uid_t requester)
{
    return QIM::isSafeUserFolder(folder, requester);
}

void overrideFolderFromCommandLine(const std::string& domain, const std::string& folder, bool helper, bool rootDaemon,
                                   const std::string& missingText)
{
    if (rootDaemon && !isAcceptedRootCopyFolder(folder, rootCopyRequester())) {
        if (!folder.empty())
            QIM::trace(QIM::ERROR, "%s folder refused as root: %s", domain.c_str(), folder.c_str());
        QIM_THROW(std::runtime_error(missingText));
    }
    if (!folder.empty()) {
        // Resource paths are joined to a domain's folder by concatenation, so the folder must end with "/".
        const std::string asFolder = folder.back() == '/' ? folder : folder + "/";
        iIOResourceInstance::overrideSystemPath(domain, ConvertToWideStringFromUTF8(asFolder.c_str()));
        return;
    }
    // An ordinary copy without a folder gets past this and keeps the domain's own folder.
    if (helper)
        QIM_THROW(std::runtime_error(missingText));
}

bool adoptRootCopyUser(const std::string& userDir, const std::string& logsDir, uid_t requester)
{
    // The ids adopted are the folder owner's, not the requester's: when root asks, the two can
    // differ.
    uid_t owner = 0;
    if (!QIM::isSafeUserFolder(userDir, requester, &owner) || !isAcceptedRootCopyFolder(logsDir, requester))
        return false;
    struct stat status
    {};
    const gid_t folderGroup = ::stat(userDir.c_str(), &status) == 0 ? status.st_gid : owner;
    return QIM::adoptFileIds(owner, QIM::primaryGroupOf(owner, folderGroup));
}

void overrideRootCopyLocks(const std::string& userFolder)
{
    std::string base;
    uid_t owner = 0;
    std::string failure;
    if (!QIM::privateFolderOfFolderOwner(userFolder, base, owner, failure)) {
        QIM::trace(QIM::ERROR, "no per-user lock folder for the root helper copy: %s", failure.c_str());
        return;
    }
    // The name the "locks" domain gives its folder; made here, as the owner, since an override must exist.
    const std::string folder = base + "/com.qimaudio.locks";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        QIM::trace(QIM::ERROR, "no per-user lock folder for the root helper copy: %s: %s", folder.c_str(),
                   std::strerror(errno));
        return;
    }
    iIOResourceInstance::overrideSystemPath("locks", ConvertToWideStringFromUTF8((folder + "/").c_str()));
}

} // namespace DravelStandalone
