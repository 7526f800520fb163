#pragma once
// The process's command line as the application stored it at start (its argv tokens), and the facts read from
// it: whether this is the root helper copy or a helper process, the application mode, the main application's
// lock id, the folder overrides. The flags are computed once, on the first question; no stored list means no
// arguments. quit goes through a hook the application installs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DravelStandalone {

// The tokens of an argument list. A command line the program handed one of its copies as a single argument (the
// argument right before "isRootDaemon", or one whose first word is "admin" or a key below) is split at blanks not
// preceded by a backslash, empty pieces dropped, "\ " kept; every other argument is one token as it stands, so a
// document path or URL with blanks names no key.
std::vector<std::string> splitCommandLineTokens(const std::vector<std::string>& args);

// The facts of one argument list, taken from its tokens. "isRootDaemon" and "runinbackground" count only as whole
// tokens; "appMode=", "mainAppLockId=", "userDir=" and "logsDir=" only at the start of one, whose rest is the
// value (the first such token wins).
struct cCommandLineFlags
{
    bool fRootDaemon = false;
    bool fHelper = false;                      // the mode is "Helper" in any letter case
    std::string fAppModePostfix;               // " " + the mode, or empty without "appMode="
    std::optional<std::string> fMainAppLockId; // the value text, none without the key
    std::string fUserDir;                      // up to "_!QIM!_", "\ " read as a blank; empty for none
    std::string fLogsDir;                      // as fUserDir
    bool fRunInBackground = false;
};
cCommandLineFlags parseCommandLineFlags(const std::vector<std::string>& args);

// -1 for no or an empty value; throws std::invalid_argument when the value does not start with a decimal number,
// std::out_of_range when the number does not fit an int.
int parseMainAppLockId(const std::optional<std::string>& value);

// Stores the argv tokens (program first); only a call before the first flag question has an effect on the flags.
void setCommandLineArgs(std::vector<std::string> args);

// The arguments after the program, joined by blanks; one holding a blank is quoted unless it is already.
std::string getCommandLine();
// The arguments after the program.
std::vector<std::string> getCommandLineArgs();

// The application installs how it quits with a return value; tests install their own. Without a hook quit does
// nothing.
void setQuitHook(std::function<void(int)> hook);
void quit(int code);

bool isRunningInRootDaemon();
bool isHelperProcess();
const std::string& getAppModePostfix();
// Cached once it parsed; a value that fails to parse throws and is tried again on the next call.
int getMainAppLockId();

} // namespace DravelStandalone
