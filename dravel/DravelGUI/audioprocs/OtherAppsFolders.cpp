/*
 * Finds the sample folders that two other applications name in their settings, and hands them to
 * scripts as Lua tables. One search walks a folder tree and parses the settings.json files it
 * meets; the other reads a single XML file at a fixed place. Both start from the HOME environment
 * variable, take only rooted paths and return them with forward slashes. Errors met while
 * searching are caught and at most traced, so a caller sees a shorter or empty list instead of an
 * exception.
 */
#include "dravel/DravelGUI/audioprocs/OtherAppsFolders.h"

#include "dravel/DravelGUI/ProcProviders.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Its whole-file read is what the settings files have always been read with; it reports a file too large for a
// stream as std::length_error.
#define BOOST_FILESYSTEM_ALLOW_DEPRECATED
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/filesystem/string_file.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace fs = boost::filesystem;

// Either flag is enough, so verbose tracing brings the info messages with it.
bool infoTracingOn()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Only absolute texts name a folder whatever the reader's working folder.
bool acceptedFolder(const std::string& text)
{
    // The test sees the text before its backslashes are replaced, so "/Samples" passes while
    // "Samples" and "C:\Samples" do not.
    return !text.empty() && fs::path(text).has_root_directory();
}

std::string withForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Walks below top in the order the file system lists, depth first, into real folders only (a link is never
// followed, so links back up the tree cannot loop), and hands visit each entry's folder, name and listed type
// (DT_*). Boost 1.81's iterators stat every entry to learn its type; the listing already says it, and those stats
// cost several times the whole walk. Failures are Boost's own errors with Boost's texts, as its recursive
// iterator reports them.
template <typename tVisit> void walkListedEntries(const fs::path& top, tVisit&& visit)
{
    // One open folder on the way down from top. The levels form a stack with the deepest last, and
    // the unique_ptr closes each listing when its level is popped or when an exception unwinds the
    // walk.
    struct cLevel
    {
        std::unique_ptr<DIR, int (*)(DIR*)> listing;
        std::string folder;
    };
    // Reads errno at the moment it is called, so it must run before any other call that could
    // change errno.
    const auto incrementError = [] {
        return fs::filesystem_error("filesystem::recursive_directory_iterator increment error",
                                    boost::system::error_code(errno, boost::system::system_category()));
    };
    std::vector<cLevel> levels;
    if (DIR* listing = ::opendir(top.c_str()))
        levels.push_back({{listing, &::closedir}, top.string()});
    else
        throw fs::filesystem_error("boost::filesystem::directory_iterator::construct", top,
                                   boost::system::error_code(errno, boost::system::system_category()));
    while (!levels.empty()) {
        cLevel& level = levels.back();
        // readdir returns null both at the end of a folder and on failure, and sets errno only for
        // the failure. Without this reset an older error would make a normal end look like a
        // broken one.
        errno = 0;
        const dirent* entry = ::readdir(level.listing.get());
        if (entry == nullptr) {
            if (errno != 0)
                throw incrementError();
            levels.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int listingFd = ::dirfd(level.listing.get());
        unsigned char type = entry->d_type;
        // Some file systems list no type. The entry itself is then asked, without following a
        // link; if that fails too, it is still visited as DT_UNKNOWN but not entered.
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(listingFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = IFTODT(status.st_mode);
        }
        // The visit comes before the descent, so a folder is reported ahead of its contents. The
        // name points into the listing's own entry, so a visitor that wants to keep it must copy
        // it.
        visit(level.folder, name, type);
        if (type != DT_DIR)
            continue;
        // O_NOFOLLOW: a folder swapped for a link since the listing is still not followed.
        const int fd = ::openat(listingFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
        if (listing == nullptr) {
            // The error is captured before close, which may overwrite errno. The descriptor is
            // closed by hand because fdopendir takes it over only when it succeeds.
            const auto error = incrementError();
            if (fd >= 0)
                ::close(fd);
            throw error;
        }
        // The new path is built in a copy first, because the push below may move the stack's
        // elements and leave the level reference dangling.
        std::string folder = level.folder;
        // The top folder may already end in a slash, as the users folder does, and "users/" plus
        // "b" should not become "users//b".
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        folder += name;
        levels.push_back({{listing, &::closedir}, std::move(folder)});
    }
}

void appendFolderTable(const std::vector<std::string>& folders, Diluculum::LuaValueList& results)
{
    Diluculum::LuaValueMap table;
    for (size_t k = 0; k < folders.size(); ++k)
        table[Diluculum::LuaValue(double(k + 1))] = folders[k];
    results.emplace_back(table);
}

} // namespace

std::vector<std::string> findSpliceFolders(const std::string& applicationIdentifier)
{
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findSpliceFolders: failed to find home directory");
        return folders;
    }
    if (applicationIdentifier.empty())
        return folders;
    try {
        const fs::path users = fs::path(home) / ("Library/Application Support/" + applicationIdentifier + "/users/");
        if (!fs::is_directory(users))
            return folders;
        walkListedEntries(users, [&](const std::string& folder, std::string_view name, unsigned char type) {
            // Returning from this visitor only skips the entry; the walk goes on. A folder that
            // happens to be named settings.json is still entered afterwards.
            if (name != "settings.json" || type == DT_DIR)
                return;
            const fs::path file = fs::path(folder) / std::string(name);
            // Only a link or an entry the listing could not type is asked of the file system.
            if (type != DT_REG && fs::is_directory(fs::status(file)))
                return;
            std::string bytes;
            fs::load_string_file(file, bytes);
            // Text that is not JSON throws here and ends the whole walk, while JSON of another
            // shape merely skips its file below. The library's exceptions do not derive from
            // std::runtime_error, so the catch-all handler takes them.
            const nlohmann::json settings = nlohmann::json::parse(bytes);
            if (!settings.is_object())
                return;
            const auto member = settings.find("splice_folder");
            if (member == settings.end() || !member->is_string())
                return;
            const std::string& spliceFolder = member->get_ref<const std::string&>();
            if (!acceptedFolder(spliceFolder))
                return;
            if (infoTracingOn())
                QIM::trace(QIM::INFO, "findSpliceFolders found folder %s", spliceFolder.c_str());
            folders.push_back(withForwardSlashes(spliceFolder));
        });
    } catch (const std::runtime_error& e) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findSpliceFolders std::runtime_error with description: %s", e.what());
    } catch (...) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findSpliceFolders unknown error");
    }
    return folders;
}

std::vector<std::string> findLoopcloudFolders()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders: failed to find home directory");
        return {};
    }
    try {
        const fs::path file = fs::path(home) / "Library" / "Loopcloud" / "app_options.xml";
        // Missing options are an ordinary case and give an empty list without a trace.
        if (!fs::exists(file) || !fs::is_regular_file(file))
            return {};
        boost::property_tree::ptree document;
        boost::property_tree::read_xml(file.string(), document);
        // The parser keeps an element's attributes under "<xmlattr>", so this reads the
        // libraryLocation attribute of the root element "state". Either one missing throws an
        // error derived from std::runtime_error, which the second handler below catches.
        const std::string location = document.get_child("state").get<std::string>("<xmlattr>.libraryLocation");
        if (!acceptedFolder(location) || !fs::exists(location))
            return {};
        const std::string folder = withForwardSlashes(location);
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders found folder %s", folder.c_str());
        return {folder};
    } catch (const boost::property_tree::xml_parser_error& e) {
        // xml_parser_error is itself a std::runtime_error, so this handler must stand ahead of the
        // next one to be reached.
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders std::xml_parser_error with description: %s", e.what());
    } catch (const std::runtime_error& e) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders std::runtime_error with description: %s", e.what());
    } catch (const std::exception& e) {
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders unknown error: %s", e.what());
    }
    return {};
}

// Both procs ignore their script arguments and return exactly one table, with keys from 1, which
// is empty when nothing was found.
void registerOtherAppsFolderProcs()
{
    registerProcProvider("findSpliceFolders",
                         [](cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results) {
                             appendFolderTable(findSpliceFolders(kSpliceApplicationIdentifier), results);
                         });
    registerProcProvider("findLoopcloudFolders",
                         [](cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results) {
                             appendFolderTable(findLoopcloudFolders(), results);
                         });
}
