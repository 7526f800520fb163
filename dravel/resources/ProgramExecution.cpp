#include "dravel/resources/ProgramExecution.h"

#include "dravel/resources/DravelIdentity.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/Elevator.h"
#include "platform/linux/ProcessSpawn.h"
#include "platform/linux/SleepInhibitor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <juce_core/juce_core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kRefusedAuthorisation =
    "The application needs to be authorized in order to be able to install. Please run again.";

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An application bundle starts the program inside it: the named one, else the one named like the bundle.
std::string programOf(const std::string& target, const char* executableName)
{
    if (!endsWith(target, ".app"))
        return target;
    std::string name = executableName ? executableName : "";
    if (name.empty()) {
        const auto slash = target.rfind('/');
        const auto start = slash == std::string::npos ? 0 : slash + 1;
        name = target.substr(start, target.size() - 4 - start);
    }
    return target + "/Contents/MacOS/" + name;
}

[[noreturn]] void refuseUntrusted(const std::string& program, bool noVerifier)
{
    if (noVerifier)
        QIM_THROW(
            std::runtime_error("Error: systemExecute: runAsRoot: no signature verifier, refusing to run " + program));
    QIM_THROW(std::runtime_error("Error: systemExecute: runAsRoot: untrusted program " + program));
}

// Root may start only programs the verifier accepts: the program may have been downloaded. This check refuses
// early; the start as root checks again, on the descriptor it then starts.
void requireTrusted(const std::string& program)
{
    const std::shared_ptr<QIM::iSignatureVerifier> verifier = QIM::getSignatureVerifier();
    if (!verifier || !verifier->verify(program))
        refuseUntrusted(program, !verifier);
}

// A root process starts a program only from the descriptor the verifier checked, so the file cannot be swapped
// between the check and the start. The errno of a failed start, 0 when it runs.
int startVerifiedAsRoot(const std::string& program, const std::vector<std::string>& argv)
{
    const QIM::cVerifiedRun run = QIM::runVerified(program, argv);
    if (run.outcome == QIM::cVerifiedRun::kNoVerifier || run.outcome == QIM::cVerifiedRun::kUntrusted)
        refuseUntrusted(program, run.outcome == QIM::cVerifiedRun::kNoVerifier);
    return run.outcome == QIM::cVerifiedRun::kStarted ? 0 : run.error;
}

bool runAsRoot(const std::string& program, const std::string& arguments)
{
    const QIM::iElevator::cResult result = QIM::getElevator()->run(program, arguments);
    if (result.outcome == QIM::iElevator::kRefused) {
        QIM::alert(kRefusedAuthorisation);
        return false;
    }
    if (result.outcome == QIM::iElevator::kFailed)
        QIM_THROW(std::runtime_error("Error: systemExecute: runAsRoot: " + result.text));
    return true;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program named by a target, as a path holding a "/": a bare name would be looked up in PATH, so the file that
// was checked could differ from the one started.
std::string programPath(const std::string& target)
{
    if (target.empty() || target.front() == '/')
        return target;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(target, error);
    return error ? "./" + target : absolute.string();
}

// Documents and addresses go to the desktop's handler, which a root process never starts: it would run the
// user's desktop programs as root.
bool openWithDesktop(const std::string& target)
{
    const int error = QIM::openWithDesktop(target).error;
    if (error == EPERM)
        QIM::trace(QIM::ERROR, "systemExecute: not opened as root: %s", target.c_str());
    return error == 0;
}

} // namespace

bool systemExecute(const char* kind, const std::wstring& target, const std::wstring& arguments, bool asRoot,
                   const char* executableName)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "systemExecute: %ls (%ls)", target.c_str(), arguments.c_str());
    const std::string kindText = kind ? kind : "";
    const std::string targetText = ConvertToUTF8(target);
    const std::string argumentText = ConvertToUTF8(arguments);
    if (kindText == "web")
        return openWithDesktop(targetText);
    if (kindText == "file") {
        const std::string program = programPath(targetText);
        if (!isExecutableFile(program))
            return openWithDesktop(targetText);
        std::vector<std::string> argv{program};
        if (!argumentText.empty())
            argv.push_back(argumentText);
        // The root helper copy runs scripts: a program they name may have been downloaded.
        if (geteuid() == 0)
            return startVerifiedAsRoot(program, argv) == 0;
        return QIM::spawnProgram(argv, false).error == 0;
    }
    if (kindText != "exe" && kindText != "exe_bg")
        QIM_THROW(std::runtime_error("Error: systemExecute expected 'exe', 'web' or 'file'"));

    const std::string program = programPath(programOf(targetText, executableName));
    if (asRoot) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "runAsRoot: %ls (%ls)", ConvertToWideStringFromUTF8(program.c_str()).c_str(),
                       arguments.c_str());
        requireTrusted(program);
        return runAsRoot(program, argumentText);
    }
    const int error = geteuid() == 0 ? startVerifiedAsRoot(program, {program, argumentText})
                                     : QIM::spawnProgram({program, argumentText}, kindText == "exe_bg").error;
    if (error != 0)
        QIM_THROW(std::runtime_error(std::string("Error: systemExecute: LSOpenApplication: ") + std::strerror(error)));
    return true;
}

std::string currentExecutablePath()
{
    // Resolved here: handed on as "/proc/self/exe", the link would name the starting program, not this one.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool restartExecutableAsRoot(const std::string& arguments)
{
    const std::string program = currentExecutablePath();
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "runAsRoot: %ls (%ls)", ConvertToWideStringFromUTF8(program.c_str()).c_str(),
                   ConvertToWideStringFromUTF8(arguments.c_str()).c_str());
    return runAsRoot(program, arguments);
}

std::string getApplicationPackageName(const char* name)
{
    const juce::String text = juce::String("com.") + juce::String::fromUTF8(getDravelPluginManufacturer()) + "." +
                              juce::String::fromUTF8(name);
    juce::String squeezed;
    for (auto c = text.getCharPointer(); !c.isEmpty(); ++c)
        if (!juce::CharacterFunctions::isWhitespace(*c))
            squeezed += juce::CharacterFunctions::toLowerCase(*c);
    return squeezed.toStdString();
}

bool setFolderIcon(const std::wstring& folder, const std::wstring& image)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "setFolderIcon: %ls(%ls)", folder.c_str(), image.c_str());
    return setFolderIconI(folder.c_str(), static_cast<int>(folder.size()), image.c_str(),
                          static_cast<int>(image.size()));
}

namespace {

// Whether this process holds its inhibitor; used from one thread.
bool gPreventingSleep = false;

} // namespace

void setPreventSleep(bool hold)
{
    if (hold == gPreventingSleep)
        return;
    const std::shared_ptr<QIM::iSleepInhibitor> inhibitor = QIM::getSleepInhibitor();
    if (hold)
        gPreventingSleep = inhibitor->hold("Install, uninstall, or scan is in progress.");
    else
        gPreventingSleep = !inhibitor->release();
}
