/*
 * Turns a domain and a resource spec into a full path and loads or probes the file there. A
 * domain's folder is looked up in fDomainPaths first; on a miss it is resolved from an installData
 * override, then a redirection in the product's config.txt, then the system folders, and the
 * answer is cached. Resolving reads config.txt and user.csv through the same public methods, so it
 * re-enters this class; the NOREDIRECT and NOOVERRIDE prefixes end that recursion. fLock guards
 * the shared maps and is held for short accesses, not across a resolution.
 */
#include "dravel/resources/cIOResourceInstance.h"

#include "dravel/resources/ApplicationBundle.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/cCsvTable.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <ios>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

constexpr const char* kDrumProduct = "Korvane Drums";
// Length of both prefixes, "NOREDIRECT" and "NOOVERRIDE"; a flag of another length would break the
// compare and substr calls in getPath.
constexpr size_t kFlagLength = 10;

std::wstring wide(const char* utf8)
{
    return ConvertToWideStringFromUTF8(utf8);
}

// A path join: exactly one separator before each step, whatever separators the part before it ends with.
std::wstring join(std::wstring path, std::initializer_list<std::wstring_view> steps)
{
    // join("/x//", {"a", "b"}) gives "/x/a/b". The result has no separator at its end, so getPath
    // adds one before using it as a folder.
    for (const std::wstring_view step : steps) {
        while (!path.empty() && path.back() == L'/')
            path.pop_back();
        path += L'/';
        path += step;
    }
    return path;
}

// Absence is "not found"; any other failure of the query is raised.
bool existsAt(const std::wstring& path)
{
    return fs::exists(fs::status(ConvertToUTF8(path)));
}

// The user id names a folder: it must be one plain folder name.
bool isPlainFolderName(const std::string& id)
{
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

// Rows may be shorter than expected; a missing column reads as empty text.
std::wstring cellText(const tWideCsvTable::tRow& row, size_t column)
{
    return column < row.size() ? std::wstring(row[column].data()) : std::wstring();
}

} // namespace

// Walks the steps of a relative path and counts the depth below its start. "a/../b" runs 1, 0, 1
// and passes; "a/../../b" runs 1, 0, -1 and is refused at the second "..", even if later steps
// would lead back in. Empty steps and "." leave the depth alone, and an empty path passes. The
// check works on the text and does not consult the file system.
bool pathStaysInside(const std::wstring& path)
{
    if (!path.empty() && path.front() == L'/')
        return false;
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring_view step(path.data() + start, end - start);
        if (step == L"..") {
            if (--depth < 0)
                return false;
        } else if (!step.empty() && step != L".") {
            ++depth;
        }
        // After the last step end equals the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return true;
}

const std::map<std::string, std::string>& kApplicationFolders()
{
    // Built on first use, which the language makes thread-safe. The values are folder names below
    // the maker's product folder; domains not listed here go to getSystemPath under their own
    // name.
    static const std::map<std::string, std::string> sFolders = {
        {"app", "App"},
        {"luasystem", "LuaSystem"},
        {"sound", "Sound Data"},
    };
    return sFolders;
}

// The domains "raw" and "" return the spec unchanged and skip the containment check. For a named
// domain the spec is appended directly to the folder, so a folder handed to setPath must end in
// "/". Whether the file exists is not checked here.
std::wstring cIOResourceInstance::getResourcePath(const char* iDomain, const char* iResourceSpec)
{
    if (!iDomain)
        QIM_THROW(
            std::runtime_error("getResourcePath: no domain | resource: " + resourceAsString(iDomain, iResourceSpec)));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getResourcePath start %s %s", iDomain, iResourceSpec ? iResourceSpec : "");
    const std::wstring path = iResourceSpec ? wide(iResourceSpec) : std::wstring();
    std::wstring result;
    if (std::strcmp(iDomain, "raw") == 0) {
        result = path; // the caller passes a complete path
    } else if (iDomain[0] == 0) {
        result = path;
    } else {
        // Script paths come from downloaded data: a named domain keeps them inside its folder.
        if (!pathStaysInside(path))
            QIM_THROW(std::runtime_error("getResourcePath: path leaves its domain: " +
                                         resourceAsString(iDomain, iResourceSpec)));
        // A hit costs one shared lock and one string build; a miss resolves the domain through
        // getPath, which caches it for later calls.
        if (!cachedResourcePath(iDomain, path, result))
            result = getPath(std::string(iDomain)) + path;
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getResourcePath end %s %s: %s", iDomain, ConvertToUTF8(path).c_str(),
                   ConvertToUTF8(result).c_str());
    return result;
}

// Leaves out untouched on a miss. With an empty path it yields the bare folder, which is how
// getPath uses it.
bool cIOResourceInstance::cachedResourcePath(std::string_view domain, const std::wstring& path, std::wstring& out) const
{
    std::shared_lock<std::shared_mutex> lock(fLock);
    const auto it = fDomainPaths.find(domain);
    if (it == fDomainPaths.end())
        return false;
    out.reserve(it->second.size() + path.size());
    out = it->second;
    out += path;
    return true;
}

// Splits a qualified domain at its first "/": "P/NOREDIRECTapp" is resolved as product "P" and
// domain "NOREDIRECTapp", while "app" is resolved with an empty product. The cache key is the
// whole string, so flagged and unflagged forms have separate entries.
std::wstring cIOResourceInstance::getPath(const std::string& iDomain)
{
    std::wstring folder;
    if (cachedResourcePath(iDomain, std::wstring(), folder))
        return folder;
    // Resolved without the lock: the resolution itself reads resources through this instance. A failure
    // leaves nothing cached, so the next call tries again.
    const size_t slash = iDomain.find('/');
    if (slash == std::string::npos) {
        folder = getPath(std::wstring(), iDomain);
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "Domain %s = %ls", iDomain.c_str(), folder.c_str());
    } else {
        folder = getPath(wide(iDomain.substr(0, slash).c_str()), iDomain.substr(slash + 1));
    }
    std::unique_lock<std::shared_mutex> lock(fLock);
    // A setPath that arrived meanwhile wins.
    return fDomainPaths.emplace(iDomain, std::move(folder)).first->second;
}

void cIOResourceInstance::setPath(const std::string& iDomain, const std::wstring& folder)
{
    std::unique_lock<std::shared_mutex> lock(fLock);
    const size_t slash = iDomain.find('/');
    if (slash != std::string::npos) {
        // Flagged forms are cached under their own keys. Setting "P/app" erases "P/NOOVERRIDEapp"
        // and "P/NOREDIRECTapp", so their next lookup resolves them afresh instead of returning a
        // folder found earlier.
        for (const char* flag : {"NOOVERRIDE", "NOREDIRECT"}) {
            const std::string flagged = iDomain.substr(0, slash + 1) + flag + iDomain.substr(slash + 1);
            if (fDomainPaths.erase(flagged) != 0 && gLogUtilsTraceVerbose)
                QIM::trace(QIM::DEBUG, "clearing fDomainPaths:%s", flagged.c_str());
        }
    }
    // Unlike the emplace in getPath, this replaces a folder that is already cached.
    fDomainPaths.insert_or_assign(iDomain, folder);
}

// Resolves without consulting the cache for the domain itself. NOREDIRECT skips both the
// installData override and config.txt; NOOVERRIDE skips just the override. With neither, an
// override beats a redirection, and a redirection beats the system folder.
std::wstring cIOResourceInstance::getPath(const std::wstring& product, const std::string& iDomain)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("getPath start %s", iDomain.c_str());

    bool noRedirect = false;
    bool noOverride = false;
    std::string name = iDomain;
    if (iDomain.compare(0, kFlagLength, "NOREDIRECT") == 0) {
        noRedirect = true;
        name = iDomain.substr(kFlagLength);
    } else if (iDomain.compare(0, kFlagLength, "NOOVERRIDE") == 0) {
        noOverride = true;
        name = iDomain.substr(kFlagLength);
    }
    const std::wstring ownProduct = wide(getDravelTandrelName());
    // An explicit product wins; without one, "app_kd" stands for the drum product and other names
    // for the running product.
    const std::wstring resolvedProduct =
        !product.empty() ? product : (name == "app_kd" ? wide(kDrumProduct) : ownProduct);

    std::wstring result;
    if (!noRedirect && !noOverride) {
        const std::wstring installName = L"installData_" + wide(name.c_str());
        if (!product.empty()) {
            // The flag is essential: a plain "prg" with the same product would come back to this
            // line and recurse without end.
            const std::wstring base = getPath(product, "NOOVERRIDEprg");
            const std::wstring candidate =
                join(base, {product + L".app", L"Contents", L"Resources", L"installData", installName});
            if (existsAt(candidate))
                result = candidate + L"/";
            if (gLogUtilsTraceVerbose)
                QIM::trace(QIM::DEBUG, "prg bundle override: %ls", result.c_str());
        } else {
            std::wstring candidate;
            // The root daemon looks beside its own bundle, other processes inside the bundle found
            // below the "binary" folder.
            if (DravelStandalone::isRunningInRootDaemon()) {
                candidate =
                    join(wide(QIM::currentApplicationBundle().parent_path().c_str()), {L"installData", installName});
            } else {
                candidate = join(getSystemPath("binary"),
                                 {wide(getBinaryName()), L"Contents", L"Resources", L"installData", installName});
            }
            if (existsAt(candidate)) {
                result = candidate + L"/";
                if (gLogUtilsTraceVerbose)
                    QIM::trace(QIM::DEBUG, "bundle override: %ls", result.c_str());
            } else if (gLogUtilsTraceVerbose) {
                QIM::trace(QIM::DEBUG, "bundle override failed: %ls does not exist", candidate.c_str());
            }
            // Second choice when the bundle held no override: an installData folder directly in
            // the "binary" folder.
            if (result.empty()) {
                const std::wstring nextToExe = join(getSystemPath("binary"), {L"installData", installName});
                if (existsAt(nextToExe))
                    result = nextToExe + L"/";
                if (gLogUtilsTraceVerbose)
                    QIM::trace(QIM::DEBUG, "next to exe override: %ls", result.c_str());
            }
        }
        if (!result.empty() && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
            QIM::trace(QIM::INFO, "Domain overridden: %ls/%s = %ls", product.c_str(), iDomain.c_str(), result.c_str());
    }

    // Reached with NOOVERRIDE too, but not with NOREDIRECT, because redirect itself resolves
    // "NOREDIRECTapp" to find config.txt and would otherwise call itself again.
    if (result.empty() && !noRedirect && redirect(product, resolvedProduct, name, result))
        return result;

    if (result.empty()) {
        const auto application = kApplicationFolders().find(name);
        if (application != kApplicationFolders().end()) {
            // For product "P", "sound" becomes the "app" system folder followed by the maker's
            // name, then "P/Sound Data/".
            result = getSystemPath("app") + wide(getDravelPluginManufacturer()) + L"/" + resolvedProduct + L"/" +
                     wide(application->second.c_str()) + L"/";
        } else {
            result = getSystemPath(name);
            if (name == "user") {
                // The product folder is completed first, because getUserPath may append a folder
                // for the user id to it.
                result = getUserPath(result + resolvedProduct + L"/", resolvedProduct);
            } else if (name == "extmidi") {
                result += resolvedProduct + L"/External MIDI Files/";
            } else if (name == "logs") {
                // Uses the running product even when another product was asked for, so its logs
                // stay in one folder.
                result += ownProduct + L" Logs/";
            } else if (name == "prg" || name == "prg_x86") {
                // The installer lies directly in the program folder, the maker's other products in its folder.
                if (resolvedProduct != ownProduct)
                    result += wide(getDravelPluginManufacturer()) + L"/";
            } else if (name == "cache") {
                result += wide(getDravelPluginManufacturer()) + L"/" + resolvedProduct + L"/";
            }
        }
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getPath end %s %s", iDomain.c_str(), ConvertToByteString(result).c_str());
    return result;
}

// Looks for a config.txt row whose first cell is the domain name and takes the second cell as the
// folder. Returns false without touching folder when the file is absent or empty or no row
// matches. The first match ends the search, so IGNORE rows take effect only if they stand above
// it. productArgument serves the trace alone; product picks the config.txt.
bool cIOResourceInstance::redirect(const std::wstring& productArgument, const std::wstring& product,
                                   const std::string& name, std::wstring& folder)
{
    const std::string appDomain = ConvertToUTF8(product) + "/NOREDIRECTapp";
    std::wstring text;
    if (resourceExists(appDomain.c_str(), "config.txt")) {
        std::vector<char> bytes;
        loadTextFile(appDomain.c_str(), "config.txt", bytes);
        text = wide(bytes.data());
    }
    // "|" works as a line break: "user,/u|sound,/s" on one line gives two rows.
    std::replace(text.begin(), text.end(), L'|', L'\n');
    if (text.empty())
        return false;

    tWideCsvTable table;
    parseCsvTable(table, text.data(), static_cast<int>(text.size()), L',', L'"', L'\r', L'\n');
    const std::string ignoreKey = name + "IGNORE";
    for (const tWideCsvTable::tRow& row : table.rows()) {
        const std::string key = ConvertToUTF8(cellText(row, 0));
        if (key == name) {
            folder = cellText(row, 1);
            // getResourcePath appends the spec directly, so the folder must end in "/".
            if (folder.empty() || folder.back() != L'/')
                folder += L'/';
            // A redirected user folder gets the same per-user treatment as the default one in
            // getPath.
            if (name == "user")
                folder = getUserPath(folder, product);
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Domain redirected: %ls/%s = %ls", productArgument.c_str(), key.c_str(),
                           folder.c_str());
            if (gLogUtilsTraceVerbose)
                QIM::trace(QIM::DEBUG, "getPath end %s %s", name.c_str(), ConvertToByteString(folder).c_str());
            return true;
        }
        if (key == ignoreKey) {
            // Locked per row, after the file has been read: loading config.txt takes fLock itself,
            // and the mutex is not recursive.
            std::unique_lock<std::shared_mutex> lock(fLock);
            fIgnoreResources[name].push_back(cellText(row, 1));
        }
    }
    return false;
}

// Returns a copy, so the caller can go through the list while another thread's redirect adds to
// it. A name with no entries gives an empty list.
std::vector<std::wstring> cIOResourceInstance::ignoreResourcesOf(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(fLock);
    const auto it = fIgnoreResources.find(name);
    return it != fIgnoreResources.end() ? it->second : std::vector<std::wstring>();
}

// Appends the user id as a folder, so folder must already end in "/". The id is the first cell of
// user.csv in the running product's user domain, or "-1" if that file is missing or the cell is
// empty. With id "42", "/u/P/" becomes "/u/P/42/".
std::wstring cIOResourceInstance::getUserPath(const std::wstring& folder, const std::wstring& product)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getUserPath start: %ls: %ls", product.c_str(), folder.c_str());
    // These two products keep their user folder without an id. The running product's case also
    // ends a recursion: finding user.csv below resolves that product's own "user" domain, which
    // comes back here.
    if (product == wide(getDravelTandrelName()) || product == wide(kDrumProduct)) {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "getUserPath end: %ls", folder.c_str());
        return folder;
    }

    std::string userId = "-1";
    const std::string installerUser = std::string(getDravelTandrelName()) + "/user";
    if (resourceExists(installerUser.c_str(), "user.csv")) {
        std::vector<char> bytes;
        loadTextFile(installerUser.c_str(), "user.csv", bytes);
        cCsvTable table;
        parseCsvTable(table, bytes.data(), -1, ',', '"', '\r', '\n');
        const std::string first = table.cell(0, 0);
        if (!first.empty())
            userId = first;
    }
    // The id becomes a folder name below the user folder.
    if (!isPlainFolderName(userId)) {
        QIM::trace(QIM::ERROR, "getUserPath: user id \"%s\" is not a plain folder name; using -1", userId.c_str());
        userId = "-1";
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getUserPath userId: %s", userId.c_str());

    const std::wstring userFolder = wide(userId.c_str()) + L"/";
    {
        // The lock covers the assignment alone; the file checks and the copy below run without it.
        std::unique_lock<std::shared_mutex> lock(fLock);
        fUserFolder = userFolder;
    }
    if (userId != "-1") {
        // The anonymous user's folder seeds the folder of a user id that has none yet.
        const std::wstring userPath = folder + userFolder;
        const std::wstring anonymousPath = folder + L"-1/";
        // Copies only while the target is absent, so a later resolution does not overwrite what
        // the user has changed since. Both folders share a parent, which therefore exists once the
        // "-1" folder does.
        if (!existsAt(userPath) && existsAt(anonymousPath)) {
            if (gLogUtilsTraceVerbose)
                QIM::trace(QIM::DEBUG, "getUserPath copying -1 folder");
            copyRecursive(ConvertToUTF8(anonymousPath), ConvertToUTF8(userPath));
        }
    }
    const std::wstring result = folder + userFolder;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getUserPath end: %ls", result.c_str());
    return result;
}

void cIOResourceInstance::copyRecursive(const fs::path& srcPath, const fs::path& dstPath)
{
    // A single file needs its parent folder made first and must not land on an existing directory.
    // A source directory goes straight to the recursive copy, which replaces files of the same
    // name.
    if (fs::is_regular_file(srcPath)) {
        if (fs::is_directory(dstPath))
            QIM_THROW(std::runtime_error("copyRecursive() mismatching file vs dirs? " + srcPath.string() + "  " +
                                         dstPath.string()));
        if (dstPath.has_parent_path())
            QIM::createDirectories(dstPath.parent_path());
    }
    fs::copy(srcPath, dstPath, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

const char* cIOResourceInstance::getBinaryName()
{
    // The static string keeps the returned pointer valid for the rest of the program's normal run;
    // the name is worked out once.
    static const std::string sName = QIM::currentApplicationBundle().filename().string();
    return sName.c_str();
}

// Resolves the domain as a load would, so it may read config.txt and fill the cache. A folder
// counts as existing. A path that leaves its domain raises an exception instead of giving false.
bool cIOResourceInstance::resourceExists(const char* iDomain, const char* iResourceSpec)
{
    return existsAt(getResourcePath(iDomain, iResourceSpec));
}

void cIOResourceInstance::loadTextFile(const char* iDomain, const char* iResourceSpec, std::vector<char>& out)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual void cIOResourceInstance::loadTextFile(const char *, const char *, std::vector<char> &)");
    // Resolved outside the try block, so exceptions from getResourcePath reach the caller
    // unchanged rather than as load failures.
    const std::string path = ConvertToUTF8(getResourcePath(iDomain, iResourceSpec));
    try {
        QIM::readFile(path, out);
    } catch (const std::ios_base::failure& failure) {
        // Stream failures carry the path and the last error; anything else is replaced by a
        // runtime_error that names the resource.
        const QIM::cLastError error;
        QIM_THROW(QIM::xFilesystemError("loadTextFile() failure", path, error, failure));
    } catch (...) {
        QIM_THROW(std::runtime_error("loadTextFile() unknown exception: resource: " +
                                     resourceAsString(iDomain, iResourceSpec)));
    }
    // The closing zero lets redirect and getUserPath treat the bytes as a C string, even for an
    // empty file; the size of out counts it.
    out.push_back(0);
}

std::shared_ptr<iIOResourceInstance> createIOResourceInstance()
{
    return std::make_shared<cIOResourceInstance>();
}
