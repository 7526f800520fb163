#include "helpertool/trust/HelperCommandLine.h"

#include "helpertool/trust/TrustChecker.h"

#include <algorithm>
#include <set>

namespace QIM {

namespace {

bool startsWith(const std::string& token, std::string_view key)
{
    return token.compare(0, key.size(), key) == 0;
}

bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder of a "userDir=" or "logsDir=" value written as the client writes it: text and its terminator, or
// text alone; none (empty) when something follows the terminator.
std::string strictFolder(std::string_view value)
{
    const size_t end = value.find(kFolderEnd);
    if (end != std::string_view::npos && end + kFolderEnd.size() != value.size())
        return {};
    return commandLineFolder(value);
}

} // namespace

void appendCommandLineTokens(const std::string& line, std::vector<std::string>& tokens)
{
    std::string token;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ' && (i == 0 || line[i - 1] != '\\')) {
            if (!token.empty())
                tokens.push_back(std::move(token));
            token.clear();
        } else {
            token.push_back(line[i]);
        }
    }
    if (!token.empty())
        tokens.push_back(std::move(token));
}

std::string commandLineFolder(std::string_view value)
{
    value = value.substr(0, value.find(kFolderEnd));
    std::string folder;
    folder.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ' ')
            continue;
        folder.push_back(value[i]);
    }
    return folder;
}

bool commandLineIsSafe(const std::string& commandLine, uid_t peer, cHelperCommandLineFolders* folders)
{
    // The line becomes one argument of a program: a NUL would cut it to another line than the one checked.
    if (commandLine.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> tokens;
    appendCommandLineTokens(commandLine, tokens);
    std::set<std::string_view> seen;
    cHelperCommandLineFolders found;
    for (const std::string& token : tokens) {
        std::string_view key;
        for (std::string_view known : {kAppModeKey, kMainAppLockIdKey, kUserDirKey, kLogsDirKey}) {
            if (startsWith(token, known))
                key = known;
        }
        if (key.empty() && token == "runinbackground")
            key = "runinbackground";
        if (key.empty() || !seen.insert(key).second)
            return false;
        const std::string_view value =
            std::string_view(token).substr(key == "runinbackground" ? token.size() : key.size());
        if (key == kAppModeKey && value.empty())
            return false;
        if (key == kMainAppLockIdKey && !isDecimal(value))
            return false;
        if (key == kUserDirKey)
            found.userDir = strictFolder(value);
        if (key == kLogsDirKey)
            found.logsDir = strictFolder(value);
    }
    if (!isSafeUserFolder(found.userDir, peer) || !isSafeUserFolder(found.logsDir, peer))
        return false;
    if (folders)
        *folders = std::move(found);
    return true;
}

} // namespace QIM
