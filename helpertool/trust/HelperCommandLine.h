#pragma once
// The command line the application hands its root helper copy as one argument, read the way the copy reads it:
// tokens split at blanks not preceded by a backslash, keys at the start of a token, folders up to "_!QIM!_" with
// "\ " standing for a blank. The helper tool passes on only lines of that grammar whose folders the asking user
// may hand to root; the application reads its own arguments with the same pieces.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace QIM {

constexpr std::string_view kAppModeKey = "appMode=";
constexpr std::string_view kMainAppLockIdKey = "mainAppLockId=";
constexpr std::string_view kUserDirKey = "userDir=";
constexpr std::string_view kLogsDirKey = "logsDir=";
constexpr std::string_view kFolderEnd = "_!QIM!_";

// Appends the tokens of line: split at blanks not preceded by a backslash, empty pieces dropped.
void appendCommandLineTokens(const std::string& line, std::vector<std::string>& tokens);

// A folder value (the text after "userDir=" or "logsDir="): up to the terminator when there is one, "\ " read as
// a blank.
std::string commandLineFolder(std::string_view value);

// The folders a safe command line names.
struct cHelperCommandLineFolders
{
    std::string userDir;
    std::string logsDir;
};

// Whether the root helper copy may be started with commandLine for a client of uid peer: no NUL, every token a known
// key with a value ("appMode=", "mainAppLockId=" with a decimal number, "userDir=", "logsDir=") or "runinbackground",
// none twice, nothing after a folder's terminator, and both folders present and safe for peer
// (isSafeUserFolder). On success folders (when given) holds them.
bool commandLineIsSafe(const std::string& commandLine, uid_t peer, cHelperCommandLineFolders* folders = nullptr);

} // namespace QIM
