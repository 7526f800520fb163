#include "dravel/DravelGUI/audioprocs/OtherAppsFolders.h"

#include "dravel/DravelGUI/ProcProviders.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>

// Its whole-file read is what the settings files have always been read with; it reports a file too large for a
// stream as std::length_error.
#define BOOST_FILESYSTEM_ALLOW_DEPRECATED
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/filesystem/string_file.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace fs = boost::filesystem;

bool infoTracingOn()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Only absolute texts name a folder whatever the reader's working folder.
bool acceptedFolder(const std::string& text)
{
    return !text.empty() && fs::path(text).has_root_directory();
}

std::string withForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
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
        const fs::path settingsName("settings.json");
        for (fs::recursive_directory_iterator entry(users), end; entry != end; ++entry) {
            // The name first: only a settings file's type is asked of the file system.
            if (entry->path().filename() != settingsName || fs::is_directory(entry->status()))
                continue;
            std::string bytes;
            fs::load_string_file(entry->path(), bytes);
            const nlohmann::json settings = nlohmann::json::parse(bytes);
            if (!settings.is_object())
                continue;
            const auto member = settings.find("splice_folder");
            if (member == settings.end() || !member->is_string())
                continue;
            const std::string& folder = member->get_ref<const std::string&>();
            if (!acceptedFolder(folder))
                continue;
            if (infoTracingOn())
                QIM::trace(QIM::INFO, "findSpliceFolders found folder %s", folder.c_str());
            folders.push_back(withForwardSlashes(folder));
        }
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
        if (!fs::exists(file) || !fs::is_regular_file(file))
            return {};
        boost::property_tree::ptree document;
        boost::property_tree::read_xml(file.string(), document);
        const std::string location = document.get_child("state").get<std::string>("<xmlattr>.libraryLocation");
        if (!acceptedFolder(location) || !fs::exists(location))
            return {};
        const std::string folder = withForwardSlashes(location);
        if (infoTracingOn())
            QIM::trace(QIM::INFO, "findLoopcloudFolders found folder %s", folder.c_str());
        return {folder};
    } catch (const boost::property_tree::xml_parser_error& e) {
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
