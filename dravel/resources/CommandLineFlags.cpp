#include "dravel/resources/CommandLineFlags.h"

#include "helpertool/trust/HelperCommandLine.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace DravelStandalone {

namespace {

constexpr std::string_view kAppMode = QIM::kAppModeKey;
constexpr std::string_view kMainAppLockId = QIM::kMainAppLockIdKey;
constexpr std::string_view kUserDir = QIM::kUserDirKey;
constexpr std::string_view kLogsDir = QIM::kLogsDirKey;

std::mutex gArgsLock;
std::vector<std::string> gArgs; // guarded by gArgsLock
QIM::cRegisteredHook<std::function<void(int)>> gQuitHook;
std::optional<int> gMainAppLockId; // guarded by gArgsLock

const cCommandLineFlags& flags()
{
    static const cCommandLineFlags sFlags = [] {
        std::lock_guard<std::mutex> lock(gArgsLock);
        return parseCommandLineFlags(gArgs);
    }();
    return sFlags;
}

bool startsWith(const std::string& token, std::string_view key)
{
    return token.compare(0, key.size(), key) == 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

namespace {

// Whether args[index] is a whole command line the program handed one of its own copies as a single argument: the
// one the helper tool puts right before "isRootDaemon", or one that starts with a key of its own (the helper copy
// started by "execute", the restart as administrator). A document path or a URL never starts with a key, so its
// blanks split nothing.
bool isOwnCopyLine(const std::vector<std::string>& args, size_t index)
{
    if (index + 1 < args.size() && args[index + 1] == "isRootDaemon")
        return true;
    std::vector<std::string> tokens;
    QIM::appendCommandLineTokens(args[index], tokens);
    if (tokens.empty())
        return false;
    const std::string& lead = tokens.front();
    return lead == "admin" || lead == "isRootDaemon" || lead == "runinbackground" || startsWith(lead, kAppMode) ||
           startsWith(lead, kMainAppLockId) || startsWith(lead, kUserDir) || startsWith(lead, kLogsDir);
}

} // namespace

std::vector<std::string> splitCommandLineTokens(const std::vector<std::string>& args)
{
    std::vector<std::string> tokens;
    for (size_t i = 0; i < args.size(); ++i) {
        if (isOwnCopyLine(args, i))
            QIM::appendCommandLineTokens(args[i], tokens);
        else if (!args[i].empty())
            tokens.push_back(args[i]);
    }
    return tokens;
}

cCommandLineFlags parseCommandLineFlags(const std::vector<std::string>& args)
{
    cCommandLineFlags result;
    bool modeSeen = false;
    bool userDirSeen = false;
    bool logsDirSeen = false;
    for (const std::string& token : splitCommandLineTokens(args)) {
        if (token == "isRootDaemon")
            result.fRootDaemon = true;
        else if (token == "runinbackground")
            result.fRunInBackground = true;
        else if (!modeSeen && startsWith(token, kAppMode)) {
            modeSeen = true;
            const std::string mode = token.substr(kAppMode.size());
            result.fHelper = equalsIgnoringCase(mode, "Helper");
            result.fAppModePostfix = " " + mode;
        } else if (!result.fMainAppLockId && startsWith(token, kMainAppLockId))
            result.fMainAppLockId = token.substr(kMainAppLockId.size());
        else if (!userDirSeen && startsWith(token, kUserDir)) {
            userDirSeen = true;
            result.fUserDir = QIM::commandLineFolder(std::string_view(token).substr(kUserDir.size()));
        } else if (!logsDirSeen && startsWith(token, kLogsDir)) {
            logsDirSeen = true;
            result.fLogsDir = QIM::commandLineFolder(std::string_view(token).substr(kLogsDir.size()));
        }
    }
    return result;
}

int parseMainAppLockId(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return -1;
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text)
        QIM_THROW(std::invalid_argument("mainAppLockId is not a number: " + *value));
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
        QIM_THROW(std::out_of_range("mainAppLockId is out of range: " + *value));
    return static_cast<int>(number);
}

void setCommandLineArgs(std::vector<std::string> args)
{
    std::lock_guard<std::mutex> lock(gArgsLock);
    gArgs = std::move(args);
}

std::vector<std::string> getCommandLineArgs()
{
    std::lock_guard<std::mutex> lock(gArgsLock);
    if (gArgs.empty())
        return {};
    return std::vector<std::string>(gArgs.begin() + 1, gArgs.end());
}

std::string getCommandLine()
{
    std::string line;
    for (const std::string& arg : getCommandLineArgs()) {
        if (!line.empty())
            line.push_back(' ');
        const bool quoted = !arg.empty() && (arg.front() == '"' || arg.front() == '\'');
        if (arg.find(' ') != std::string::npos && !quoted)
            line.append("\"").append(arg).append("\"");
        else
            line.append(arg);
    }
    return line;
}

void setQuitHook(std::function<void(int)> hook)
{
    gQuitHook.set(std::move(hook));
}

void quit(int code)
{
    gQuitHook.call(code);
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

int getMainAppLockId()
{
    const cCommandLineFlags& facts = flags();
    {
        std::lock_guard<std::mutex> lock(gArgsLock);
        if (gMainAppLockId)
            return *gMainAppLockId;
    }
    const int id = parseMainAppLockId(facts.fMainAppLockId);
    std::lock_guard<std::mutex> lock(gArgsLock);
    gMainAppLockId = id;
    return id;
}

} // namespace DravelStandalone
