#pragma once
// The three command-line flags that the lower layers ask about: whether this process is the root helper copy,
// whether it is a helper process, and the application mode's postfix. They are computed once, on the first
// question, from the argument list the application stored at start (no stored list means no arguments).

#include <string>
#include <vector>

namespace DravelStandalone {

// The flags of one argument list: "isRootDaemon" counts only as a whole argument, "appMode=" only at the start
// of one (the first such argument wins).
struct sCommandLineFlags
{
    bool fRootDaemon = false;
    bool fHelper = false;
    std::string fAppModePostfix; // " " + the mode, or empty without "appMode="
};
sCommandLineFlags parseCommandLineFlags(const std::vector<std::string>& args);

// Stores the argv tokens; only a call before the first flag question has an effect.
void setCommandLineArgs(std::vector<std::string> args);

bool isRunningInRootDaemon();
bool isHelperProcess();
const std::string& getAppModePostfix();

} // namespace DravelStandalone
