#include "dravel/resources/DravelStandalone.h"

#include <mutex>
#include <string_view>

namespace DravelStandalone {

namespace {

constexpr std::string_view kAppMode = "appMode=";

std::mutex gArgsLock;
std::vector<std::string> gArgs; // guarded by gArgsLock

const sCommandLineFlags& flags()
{
    static const sCommandLineFlags sFlags = [] {
        std::lock_guard<std::mutex> lock(gArgsLock);
        return parseCommandLineFlags(gArgs);
    }();
    return sFlags;
}

} // namespace

sCommandLineFlags parseCommandLineFlags(const std::vector<std::string>& args)
{
    sCommandLineFlags result;
    bool modeSeen = false;
    for (const std::string& arg : args) {
        if (arg == "isRootDaemon")
            result.fRootDaemon = true;
        if (!modeSeen && arg.compare(0, kAppMode.size(), kAppMode) == 0) {
            modeSeen = true;
            const std::string mode = arg.substr(kAppMode.size());
            result.fHelper = mode == "Helper";
            result.fAppModePostfix = " " + mode;
        }
    }
    return result;
}

void setCommandLineArgs(std::vector<std::string> args)
{
    std::lock_guard<std::mutex> lock(gArgsLock);
    gArgs = std::move(args);
}

bool isRunningInRootDaemon()
{
    return flags().fRootDaemon;
}

bool isHelperProcess()
{
    return flags().fHelper;
}

const std::string& getAppModePostfix()
{
    return flags().fAppModePostfix;
}

} // namespace DravelStandalone
