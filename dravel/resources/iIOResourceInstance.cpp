/*
 * Turns a short domain name into a folder path. A lookup first searches the process-wide override
 * map under a shared lock; without an entry there it computes the folder from a fixed table or,
 * for "temp" and "binary", by separate rules. Overrides skip both the root check and the directory
 * check of the computed route, so a root process can still resolve a user domain that was
 * overridden beforehand. Computed folders are not cached: each lookup without an override works
 * them out again.
 */
#include "dravel/resources/iIOResourceInstance.h"

#include "dravel/resources/ApplicationBundle.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/XdgFolders.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

// Held just around accesses to the map, not while a folder is computed, checked on disk or traced.
std::shared_mutex iIOResourceInstance::sSystemPathOverridesLock;
std::unordered_map<std::string, std::wstring> iIOResourceInstance::sSystemPathOverrides;

namespace {

constexpr const char* kCommonFolder = "/usr/local";
constexpr const char* kPluginFolder = "/usr/local/lib";
constexpr const char* kLockFolderName = "com.qimaudio.locks/";

// Puts one slash between the parts unless base already ends with one: "/usr/local/lib" and "vst/"
// give "/usr/local/lib/vst/". An empty step returns base unchanged.
std::string joinStep(const std::string& base, const std::string& step)
{
    if (step.empty())
        return base;
    if (!base.empty() && base.back() == '/')
        return base + step;
    return base + "/" + step;
}

// Adds the closing slash if it is missing, so callers can append a file name directly: "/tmp"
// becomes "/tmp/", and "/tmp/" stays as it is.
std::wstring asFolder(const std::string& path)
{
    std::wstring folder = ConvertToWideStringFromUTF8(path.c_str());
    if (folder.empty() || folder.back() != L'/')
        folder += L'/';
    return folder;
}

std::string localSupport()
{
    return QIM::getPathForMacDomain(QIM::kLocalApplicationSupport);
}

// The per-user lock folder: in the session's runtime folder, which only the user can reach and which is emptied
// at logout; without a usable one (unset, or naming no folder) in the user's private cache folder.
std::string lockBase()
{
    const std::string runtime = QIM::Xdg::runtimeDirectory();
    boost::system::error_code error;
    // With the error_code form, a folder that is missing or can't be queried counts as no
    // directory instead of throwing.
    if (!runtime.empty() && fs::is_directory(fs::status(runtime, error)))
        return runtime;
    // test_and_set returns the former state, so one caller per process writes the message, even
    // when several threads arrive together. An unset variable is a normal case and is not traced.
    static std::atomic_flag sTraced;
    if (!runtime.empty() && !sTraced.test_and_set())
        QIM::trace(QIM::ERROR, "XDG_RUNTIME_DIR %s is no folder: the per-user locks go to the cache folder",
                   runtime.c_str());
    return QIM::ensuredUserFolder(QIM::Xdg::cacheHome());
}

struct cSystemDomain
{
    const char* fName;
    // A function rather than a stored string, so the base is worked out at each request and just
    // for the domain asked for.
    std::function<std::string()> fBase;
    const char* fSubfolder;
    // Whether the root daemon copy may compute this domain; false for rows that depend on the
    // user, such as "user", "cache" and "locks".
    bool fRootCopyMayResolve;
};

// In the order in which the names are tested. "temp" and "binary" have rules of their own.
const std::vector<cSystemDomain>& systemDomains()
{
    static const std::vector<cSystemDomain> sDomains = {
        {"app", localSupport, "", true},
        {"app_kd", localSupport, "Korvane Drums/", true},
        {"user", [] { return QIM::getPathForMacDomain(QIM::kUserApplicationSupport); }, "", false},
        {"extmidi", [] { return QIM::getPathForMacDomain(QIM::kUserApplicationSupport); }, "", false},
        {"logs", [] { return QIM::ensuredUserFolder(QIM::ensuredUserFolder(QIM::Xdg::stateHome()) + "/Logs"); }, "",
         false},
        {"cache", [] { return QIM::getPathForMacDomain(QIM::kUserCaches); }, "", false},
        {"prg", [] { return QIM::getPathForMacDomain(QIM::kLocalApplications); }, "", true},
        {"vst", [] { return std::string(kPluginFolder); }, "vst/", true},
        {"vst3", [] { return std::string(kPluginFolder); }, "vst3/", true},
        {"au", [] { return std::string(kPluginFolder); }, "Components/", true},
        {"aax", localSupport, "Avid/Audio/Plug-Ins/", true},
        {"rtas", localSupport, "Digidesign/Plug-Ins/", true},
        {"gbi", localSupport, "GarageBand/Instrument Library/Track Settings/Software/", true},
        {"root", [] { return std::string(kCommonFolder); }, "", true},
        {"desktop", [] { return QIM::getPathForMacDomain(QIM::kUserDesktop); }, "", false},
        {"locks", lockBase, kLockFolderName, false},
    };
    return sDomains;
}

// "temp" and unknown names give false, so in the root daemon both end in the root error of
// getSystemPathI, not in the "Unknown domain" one.
bool rootCopyMayResolve(const std::string& name)
{
    if (name == "binary")
        return true;
    for (const cSystemDomain& domain : systemDomains()) {
        if (name == domain.fName)
            return domain.fRootCopyMayResolve;
    }
    return false;
}

// Example for the root copy: the bundle "/opt/A.app/Contents/Resources/H.app" has the parent
// "/opt/A.app/Contents/Resources", and three more steps up give "/opt/", the same folder the main
// bundle gets.
std::wstring binaryFolder()
{
    fs::path folder = QIM::currentApplicationBundle().parent_path();
    // The root helper copy is a bundle in the main bundle's "Contents/Resources": Resources, Contents, the main
    // bundle, then the folder that holds it.
    if (DravelStandalone::isRunningInRootDaemon())
        folder = folder.parent_path().parent_path().parent_path();
    return asFolder(folder.string());
}

} // namespace

std::wstring getSystemPathI(const std::string& domain)
{
    // Comes first, so that no base function runs for a refused domain.
    if (DravelStandalone::isRunningInRootDaemon() && !rootCopyMayResolve(domain))
        QIM_THROW(
            std::runtime_error("Can't get non-override user system paths when running as root. Domain: " + domain));
    if (domain == "temp")
        return asFolder(fs::temp_directory_path().string());
    if (domain == "binary")
        return binaryFolder();

    const cSystemDomain* found = nullptr;
    for (const cSystemDomain& candidate : systemDomains()) {
        if (domain == candidate.fName) {
            found = &candidate;
            break;
        }
    }
    if (!found) // a plain throw: callers probe names, so this one is not traced
        throw std::runtime_error("getSystemPath: Unknown domain: " + domain);

    const std::string base = found->fBase();
    boost::system::error_code error;
    // Tests the base alone, not the subfolder: "vst3" yields "/usr/local/lib/vst3/" as soon as
    // "/usr/local/lib" is a directory, and callers must expect that the last part may not exist.
    if (!fs::is_directory(fs::status(base, error)))
        QIM_THROW(std::runtime_error("getSystemPath: path is not a directory: " + base));
    const std::wstring folder = asFolder(joinStep(base, found->fSubfolder));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getSystemPath: %s = %ls", domain.c_str(), folder.c_str());
    return folder;
}

// Takes any domain text, including names the table doesn't know. An ignored call leaves an earlier
// override in force, and the caller learns of it through the trace alone.
void iIOResourceInstance::overrideSystemPath(const std::string& domain, const std::wstring& folder)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "overrideSystemPath: system domain: \"%s\" path: \"%ls\"", domain.c_str(),
                   folder.c_str());
    boost::system::error_code error;
    if (fs::exists(fs::status(ConvertToUTF8(folder), error))) {
        std::unique_lock<std::shared_mutex> lock(sSystemPathOverridesLock);
        // insert_or_assign lets a later call replace the earlier folder; a plain insert would keep
        // the first.
        sSystemPathOverrides.insert_or_assign(domain, folder);
        return;
    }
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO,
                   "overrideSystemPath: WARNING: the supplied path \"%ls\" does not exist. Ignoring override",
                   folder.c_str());
}

std::wstring iIOResourceInstance::getSystemPath(const std::string& domain)
{
    std::wstring folder;
    bool overridden = false;
    {
        // The folder is copied while the lock is held, since a writer may replace or clear the
        // stored string right afterwards. The block ends before getSystemPathI, so slow
        // file-system calls don't hold up writers.
        std::shared_lock<std::shared_mutex> lock(sSystemPathOverridesLock);
        const auto it = sSystemPathOverrides.find(domain);
        if (it != sSystemPathOverrides.end()) {
            folder = it->second;
            overridden = true;
        }
    }
    if (!overridden)
        folder = getSystemPathI(domain);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getSystemPath: %s = %ls", domain.c_str(), folder.c_str());
    return folder;
}

void iIOResourceInstance::clearSystemPathOverridesForTest()
{
    std::unique_lock<std::shared_mutex> lock(sSystemPathOverridesLock);
    sSystemPathOverrides.clear();
}

std::string resourceAsString(const char* iDomain, const char* iResourceSpec)
{
    // A null domain gives "NULL" alone and drops the path; domain "app" with a null path gives
    // "app:NULL".
    if (!iDomain)
        return "NULL";
    return std::string(iDomain) + ":" + (iResourceSpec ? iResourceSpec : "NULL");
}
