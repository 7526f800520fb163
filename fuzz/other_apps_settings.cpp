// The other applications' settings on outside data: the bytes are both a Splice user's "settings.json" and
// Loopcloud's "app_options.xml" in a private home, then both searches run. No exception leaves them, and what
// they return is absolute and free of backslashes.

#include "dravel/DravelGUI/audioprocs/OtherAppsFolders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace {

const char kOtherAppsIdentifier[] = "com.example.fuzz";

struct cOtherAppsHome
{
    cOtherAppsHome()
    {
        namespace fs = boost::filesystem;
        root = fs::temp_directory_path() / fs::unique_path("dravel-fuzz-apps-%%%%-%%%%-%%%%");
        settings = root / "Library/Application Support" / kOtherAppsIdentifier / "users/u1/settings.json";
        options = root / "Library/Loopcloud/app_options.xml";
        fs::create_directories(settings.parent_path());
        fs::create_directories(options.parent_path());
        setenv("HOME", root.c_str(), 1);
    }
    boost::filesystem::path root, settings, options;
};

void checkOtherAppsFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (folder.empty() || folder[0] != '/' || folder.find('\\') != std::string::npos)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const cOtherAppsHome home;
    for (const auto& file : {home.settings, home.options})
        std::ofstream(file.string(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    checkOtherAppsFolders(findSpliceFolders(kOtherAppsIdentifier));
    const std::vector<std::string> loopcloud = findLoopcloudFolders();
    if (loopcloud.size() > 1)
        std::abort();
    checkOtherAppsFolders(loopcloud);
    return 0;
}
