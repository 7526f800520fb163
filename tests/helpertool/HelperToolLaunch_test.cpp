// The start of the root helper copy through the tool's test variant behind systemd-socket-activate, with the trust
// library wired in: a signed program in a checked folder runs detached from the checked descriptor, whatever is
// put in its place after the check, acting for the client's user, one at a time per user; an unsigned one is
// refused and never runs. The build's own program boots as
// the root helper copy: without a display, with one named, and with another user's folders.

#include "helpertool/protocol/HelperFrameIO.h"
#include "tests/support/FileOwner.h"
#include "tests/support/HelperToolActivation.h"
#include "tests/support/LaunchRecord.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustSigning.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DravelTest;
using HelperProtocol::cMessage;

namespace {

namespace fs = std::filesystem;

const char* const kTool = DRAVEL_HELPER_TOOL_TEST_PROGRAM;
const char* const kSuffix = "/Contents/Resources/QIM Tandrel Helper.app/Contents/MacOS/QIM Tandrel";

#ifdef DRAVEL_APP_PATH
// The ids of the processes running the program at path.
std::vector<pid_t> processesOf(const std::string& path)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == path)
            found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return found;
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Listens where a client of X display :N looks first on Linux, the abstract socket "/tmp/.X11-unix/XN" (so no
// file is made), and shuts every connection it is offered at once, so that a client gives up instead of waiting.
class cFakeDisplay
{
public:
    cFakeDisplay()
    {
        for (int number = 7000 + getpid() % 1000; number < 9000 && fSocket < 0; ++number) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
                fSocket = fd;
                fName = ":" + std::to_string(number);
            } else {
                close(fd);
            }
        }
        fServer = std::thread([this] {
            while (!fStop) {
                pollfd wait{fSocket, POLLIN, 0};
                if (fSocket < 0 || poll(&wait, 1, 50) <= 0)
                    continue;
                const int client = accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++fConnections;
                    close(client);
                }
            }
        });
    }
    ~cFakeDisplay()
    {
        fStop = true;
        fServer.join();
        if (fSocket >= 0)
            close(fSocket);
    }
    cFakeDisplay(const cFakeDisplay&) = delete;
    cFakeDisplay& operator=(const cFakeDisplay&) = delete;

    // ":N", empty when no display number was free.
    const std::string& name() const { return fName; }
    int connections() const { return fConnections; }

private:
    int fSocket = -1;
    std::string fName;
    std::atomic<bool> fStop{false};
    std::atomic<int> fConnections{0};
    std::thread fServer;
};

#endif

class HelperToolLaunch : public testing::Test
{
protected:
    HelperToolLaunch()
    {
        chmod(fFolder.path().c_str(), 0755);
        fs::create_directories(fFolder / "user data");
        fs::create_directories(fFolder / "logs");
        // The tool's lock folder is made in here.
        fs::create_directories(fPrefix / "run");
    }

    // The tool's environment: its prefix, and copyVariables ("NAME=value"), which the tool passes on to the copy
    // it starts (which otherwise gets only its own two); the record file is always among them.
    std::vector<std::string> toolEnvironment(const std::vector<std::string>& copyVariables = {}) const
    {
        std::vector<std::string> variables = {"DRAVEL_HELPER_TOOL_PREFIX=" + fPrefix.string(),
                                              "DRAVEL_LAUNCH_RECORD=" + fRecord.string()};
        variables.insert(variables.end(), copyVariables.begin(), copyVariables.end());
        std::string names;
        for (size_t i = 1; i < variables.size(); ++i)
            names += (names.empty() ? "" : ":") + variables[i].substr(0, variables[i].find('='));
        variables.push_back("DRAVEL_HELPER_TOOL_PASS_TO_COPY=" + names);
        return variables;
    }

    // The helper copy of a bundle, the launch recorder, signed with the build's key when signed is true.
    std::string placeCopy(const std::string& bundle, bool signed_)
    {
        const std::string path = (fFolder / bundle).string() + kSuffix;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(DRAVEL_LAUNCH_RECORDER, path);
        chmod(path.c_str(), 0755);
        if (signed_)
            signFile(path, buildSigningPair().privatePem);
        return path;
    }

    // Lets 65534 use the tool, with the folders of the command line its own.
    bool serveNobody()
    {
        for (const fs::path& folder : {fFolder / "user data", fFolder / "logs"})
            if (chown(folder.c_str(), kNobodyUid, kNobodyUid) != 0)
                return false;
        const fs::path allowList = fPrefix / "etc" / "com.qimaudio.TandrelHelperTool" / "clients";
        fs::create_directories(allowList.parent_path());
        std::ofstream(allowList) << kNobodyUid << "\n";
        return chmod(allowList.c_str(), 0644) == 0;
    }

    std::string commandLine() const
    {
        // As the client writes a folder: a blank as "\ ".
        return "appMode=Helper userDir=" + fFolder.str() +
               "/user\\ data_!QIM!_ logsDir=" + (fFolder / "logs").string() + "_!QIM!_ runinbackground";
    }

    // The start request on connection fd; its reply, or an empty message when none came.
    cMessage start(int fd, const std::string& bundle, const std::string& line)
    {
        cMessage reply;
        if (fd < 0 ||
            HelperProtocol::writeFrame(
                fd, {{"request", "startTDHelper"}, {"appPath", (fFolder / bundle).string()}, {"commandLine", line}}) !=
                0 ||
            HelperProtocol::readFrame(fd, reply).status != HelperProtocol::eReadStatus::kOk)
            reply = {};
        return reply;
    }
    // The same on a connection of its own.
    cMessage start(const cHelperToolActivation& tool, const std::string& bundle, const std::string& line)
    {
        const int fd = connectToSocket(tool.socketPath());
        const cMessage reply = start(fd, bundle, line);
        if (fd >= 0)
            close(fd);
        return reply;
    }

    // The launched program's record, once it is there (empty after 20 s).
    std::vector<std::string> record() const { return DravelTest::waitForLaunchRecord(fRecord); }

    // A second name of the build's program changes the file's change time, which the trust check compares
    // before and after it reads: test programs that name it run one at a time, each until its names are gone.
    struct cAppNamesLock
    {
        int fd = -1;
        void take()
        {
            if (fd < 0) {
                fd = open("/tmp/dravel-test-app-names.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd >= 0)
                    flock(fd, LOCK_EX);
            }
        }
        ~cAppNamesLock()
        {
            if (fd >= 0)
                close(fd);
        }
    };
    cAppNamesLock fAppNamesLock; // declared before the folder, so it is let go after the folder went
    cTempDir fFolder{"/tmp"};
    fs::path fRecord = fFolder / "record";
    fs::path fPrefix = fFolder / "prefix";

#ifdef DRAVEL_APP_PATH
    // The real program as the root helper copy: the build's program signed with the build's key, started by the tool
    // from its checked descriptor, with the demo content where an installed root copy finds its "app" domain.
    struct cBoot
    {
        std::string ready; // what the boot script wrote, empty when it wrote nothing
        bool ended = false;
        std::string log; // the tool's log, where the copy's standard error goes
    };

    // Places the copy with script as its helper boot script (which writes "ready.txt" into "user" and quits),
    // starts it with the tool's environment plus environment, and waits until it ended.
    cBoot boot(const std::string& script, const std::vector<std::string>& environment = {})
    {
        const fs::path bundle = fFolder / "QIM Tandrel.app";
        const std::string path = bundle.string() + kSuffix;
        fs::create_directories(fs::path(path).parent_path());
        // The build's program itself (a second name of its file, which is root's): a copy would be large.
        fAppNamesLock.take();
        fs::create_hard_link(DRAVEL_APP_PATH, path);
        signFile(path, buildSigningPair().privatePem);
        fs::create_directories(fApp);
        fs::copy(DRAVEL_CONTENT_FOLDER, fApp, fs::copy_options::recursive);
        std::ofstream(fApp / "GUIBoot Helper.lua") << script;
        // The root copy of root's own folders takes root's locks in root's lock folder, which root's copies made.
        const fs::path home = fFolder / "home";
        fs::create_directories(home / "cache" / "com.qimaudio.locks");
        fs::permissions(home / "cache" / "com.qimaudio.locks", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> variables = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                              "XDG_DATA_HOME=" + (home / "data").string(),
                                              "XDG_CACHE_HOME=" + (home / "cache").string(),
                                              "XDG_STATE_HOME=" + (home / "state").string()};
        variables.insert(variables.end(), environment.begin(), environment.end());
        cHelperToolActivation tool(kTool, fFolder.path(), toolEnvironment(variables));
        cBoot result;
        if (start(tool, "QIM Tandrel.app", commandLine()) !=
            cMessage{{"reply", "Helper tool received Start TD helper request at trusted path " + path}}) {
            result.log = tool.log();
            return result;
        }
        const fs::path ready = fUser / "ready.txt";
        for (int i = 0; i < 1200 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 600 && !result.ended; ++i) {
            result.ended = processesOf(path).empty();
            if (!result.ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        result.ready = contentOf(ready);
        result.log = tool.log();
        return result;
    }

    // The messages of the log's ERROR lines, without the stack traces of the exceptions they report.
    static std::vector<std::string> errorMessages(const std::string& log)
    {
        static const std::string kMark = "[ERROR]  ";
        std::vector<std::string> messages;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            // The trace ends its lines with "\r\n".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t at = line.find(kMark);
            if (at != std::string::npos && line.size() > at + kMark.size() && line[at + kMark.size()] != ' ')
                messages.push_back(line.substr(at + kMark.size()));
        }
        return messages;
    }

    // Its standard error is the tool's: it booted, with no sanitizer report, no assertion of the framework, no
    // failed start, and no error but the expected ones.
    static void expectCleanLog(const std::string& log, const std::vector<std::string>& expectedErrors = {})
    {
        EXPECT_EQ(errorMessages(log), expectedErrors) << log;
        if (expectedErrors.empty())
            EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
        std::string rest;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("[ERROR]") == std::string::npos)
                rest += line + "\n";
        for (const char* text : {"Sanitizer", "JUCE Assertion failure", "refused"})
            EXPECT_EQ(rest.find(text), std::string::npos) << text << " in\n" << log;
        EXPECT_NE(log.find("Dravel Boot"), std::string::npos) << log;
    }

    const fs::path fApp = fFolder / "QIM Tandrel.app" / "Contents" / "Resources" / "installData" / "installData_app";
    const fs::path fUser = fFolder / "user data" / "QIM Tandrel";
#endif
};

TEST_F(HelperToolLaunch, ASignedCopyRunsDetachedWithItsFourArguments)
{
    const std::string path = placeCopy("QIM Tandrel.app", true);
    // Put in the program's place after the check: never run.
    const fs::path other = fFolder / "other";
    std::ofstream(other) << "#!/bin/sh\necho swapped > \"$DRAVEL_LAUNCH_RECORD\"\n";
    chmod(other.c_str(), 0755);
    std::vector<std::string> environment = toolEnvironment();
    environment.push_back("DRAVEL_HELPER_TOOL_SWAP_BEFORE_LAUNCH=" + other.string());
    cHelperToolActivation tool(kTool, fFolder.path(), environment);
    EXPECT_EQ(start(tool, "QIM Tandrel.app", commandLine()),
              (cMessage{{"reply", "Helper tool received Start TD helper request at trusted path " + path}}));
    const std::vector<std::string> lines = record();
    const std::vector<std::string> expected = {"argc 4",           "arg " + path,         "arg " + commandLine(),
                                               "arg isRootDaemon", "arg runinbackground", "leader yes"};
    ASSERT_GE(lines.size(), expected.size() + 2) << tool.log();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
    const std::vector<pid_t> toolProcesses = tool.toolProcesses();
    ASSERT_EQ(toolProcesses.size(), 1u) << tool.log();
    EXPECT_NE(lines[6], "parent " + std::to_string(toolProcesses[0]));
    EXPECT_EQ(lines[7], "cwd /");
    // The standard streams and the lock of the user's one copy.
    EXPECT_EQ(launchRecordOf(lines, "fd"), (std::vector<std::string>{"0", "1", "2", "3"}));
    // The copy acts for the client (here the test's user); of the tool's environment it gets nothing.
    EXPECT_EQ(launchRecordOf(lines, "env"),
              (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(getuid()),
                                        "DRAVEL_LAUNCH_RECORD=" + fRecord.string()}));
    EXPECT_FALSE(fs::exists(other));
    const std::string log = tool.log();
    const std::string trusted = "Executable at path " + path + " is trusted";
    const size_t first = log.find(trusted);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(trusted, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Launching TD Helper at path " + path), std::string::npos) << log;
}

TEST_F(HelperToolLaunch, UnsignedCopiesAndUnsafeCommandLinesStartNothing)
{
    const std::string unsignedPath = placeCopy("Unsigned.app", false);
    placeCopy("QIM Tandrel.app", true);
    cHelperToolActivation tool(kTool, fFolder.path(), toolEnvironment());
    EXPECT_EQ(start(tool, "Unsigned.app", commandLine()),
              (cMessage{{"error", "The executable at path " + unsignedPath + " is not trusted"}}));
    EXPECT_TRUE(tool.waitForLog("Executable at path " + unsignedPath + " is not trusted")) << tool.log();
    EXPECT_EQ(
        start(tool, "QIM Tandrel.app", "userDir=relative_!QIM!_ logsDir=" + (fFolder / "logs").string()),
        (cMessage{{"error", "Helper tool received start TD request with an unsafe command line, ignoring request."}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(fRecord));
}

// A client of another user: the copy acts for that user (PKEXEC_UID), whose folders the command line names.
TEST_F(HelperToolLaunch, TheCopyActsForTheClientsUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string path = placeCopy("QIM Tandrel.app", true);
    ASSERT_TRUE(serveNobody());
    cHelperToolActivation tool(kTool, fFolder.path(), toolEnvironment());
    chmod(tool.socketPath().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobodyUid) != 0 || setuid(kNobodyUid) != 0)
            _exit(3);
        const cMessage reply = start(tool, "QIM Tandrel.app", commandLine());
        _exit(reply == cMessage{{"reply", "Helper tool received Start TD helper request at trusted path " + path}} ? 0
                                                                                                                   : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no or another reply, 3: could not change user\n" << tool.log();
    EXPECT_EQ(launchRecordOf(record(), "env"),
              (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=65534",
                                        "DRAVEL_LAUNCH_RECORD=" + fRecord.string()}))
        << tool.log();
}

// What a listed user learns of a path: whether a program is there where anyone could look, never whether anything
// lies behind a folder the user may not pass. Another user's private folder, reached directly or through "..",
// answers the same whether what is named in it exists or not.
TEST_F(HelperToolLaunch, AUserLearnsNothingOfFoldersItMayNotPass)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    placeCopy("QIM Tandrel.app", true);
    const std::string unsignedPath = placeCopy("Unsigned.app", false);
    const uid_t kOther = 12345;
    const fs::path home = fFolder / "home";
    fs::create_directories(home / ".ssh");
    for (const fs::path& folder : {home / ".ssh", home}) {
        ASSERT_EQ(chown(folder.c_str(), kOther, kOther), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }
    ASSERT_TRUE(serveNobody());
    const auto error = [&](const std::string& bundle, const char* answer) {
        return "error: The executable at path " + (fFolder / bundle).string() + kSuffix + " " + answer;
    };
    const struct
    {
        std::string bundle; // below the test's folder
        std::string reply;
    } kCases[] = {
        {"home/.ssh/../../QIM Tandrel.app", error("home/.ssh/../../QIM Tandrel.app", "is not trusted")},
        {"home/.no-such/../../QIM Tandrel.app", error("home/.no-such/../../QIM Tandrel.app", "is not trusted")},
        {"home/.ssh", error("home/.ssh", "is not trusted")},
        {"home/.no-such", error("home/.no-such", "is not trusted")},
        // Where anyone may look.
        {"Missing.app", error("Missing.app", "does not exist")},
        {"Unsigned.app", "error: The executable at path " + unsignedPath + " is not trusted"},
    };
    cHelperToolActivation tool(kTool, fFolder.path(), toolEnvironment());
    chmod(tool.socketPath().c_str(), 0666);
    int replies[2];
    ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(replies[0]);
        if (setgid(kNobodyUid) != 0 || setuid(kNobodyUid) != 0)
            _exit(3);
        std::string text;
        for (const auto& c : kCases) {
            const cMessage reply = start(tool, c.bundle, commandLine());
            text += reply.entries().size() == 1 ? reply.entries()[0].key + ": " + reply.entries()[0].value : "none";
            text += "\n";
        }
        _exit(write(replies[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    close(replies[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = read(replies[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(replies[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "3: could not change user";
    std::string expected;
    for (const auto& c : kCases)
        expected += c.reply + "\n";
    EXPECT_EQ(text, expected) << tool.log();
    EXPECT_FALSE(fs::exists(fRecord));
}

// One root copy per user at a time, on one connection or several: the copy holds its user's lock until it ends.
TEST_F(HelperToolLaunch, ASecondCopyStartsOnlyAfterTheFirstEnded)
{
    const std::string path = placeCopy("QIM Tandrel.app", true);
    const fs::path end = fFolder / "end";
    cHelperToolActivation tool(kTool, fFolder.path(), toolEnvironment({"DRAVEL_LAUNCH_WAIT_FOR=" + end.string()}));
    const cMessage started{{"reply", "Helper tool received Start TD helper request at trusted path " + path}};
    const cMessage refused{{"error", "Helper tool received start TD request while the TD helper it started for this "
                                     "user still runs, ignoring request."}};
    const int fd = connectToSocket(tool.socketPath());
    ASSERT_EQ(start(fd, "QIM Tandrel.app", commandLine()), started) << tool.log();
    ASSERT_FALSE(record().empty()) << tool.log();
    EXPECT_EQ(start(fd, "QIM Tandrel.app", commandLine()), refused);
    close(fd);
    EXPECT_EQ(start(tool, "QIM Tandrel.app", commandLine()), refused);

    // The lock: named after the user in the tool's own folder, free once the copy ended.
    const fs::path folder = fPrefix / "run" / "com.qimaudio.TandrelHelperTool";
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    const fs::path lock = folder / (std::to_string(getuid()) + ".lock");
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_FALSE(launchLockIsFree(lock));
    std::ofstream(end.string()).close();
    ASSERT_TRUE(launchLockIsFree(lock, std::chrono::seconds(10)));
    fs::remove(fRecord);
    EXPECT_EQ(start(tool, "QIM Tandrel.app", commandLine()), started) << tool.log();
    EXPECT_FALSE(record().empty()) << tool.log();
}

#ifdef DRAVEL_APP_PATH
// Started without a display, it boots windowless, runs its helper boot script (which records what it saw and
// quits) and ends cleanly.
TEST_F(HelperToolLaunch, TheRealProgramBootsAsTheRootHelperCopyAndEndsCleanly)
{
    const cBoot result = boot("cpp:saveTextResource('user', 'ready.txt', false, 'ready root copy: ' .. "
                              "tostring(cpp:proc('isRunningInRootDaemon')))\n"
                              "cpp:proc('quit', 0)\n");
    EXPECT_EQ(result.ready, "ready root copy: true") << result.log;
    EXPECT_TRUE(result.ended) << result.log;
    expectCleanLog(result.log);
}

// Handed a display, as a tool started from a desktop session may be, it neither opens a window nor connects to
// the display.
TEST_F(HelperToolLaunch, ADisplayItIsHandedIsNeverConnectedTo)
{
    const cFakeDisplay display;
    ASSERT_FALSE(display.name().empty());
    const cBoot result = boot("cpp:saveTextResource('user', 'ready.txt', false, 'ready')\n"
                              "cpp:proc('quit', 0)\n",
                              {"DISPLAY=" + display.name()});
    EXPECT_EQ(result.ready, "ready") << result.log;
    EXPECT_TRUE(result.ended) << result.log;
    EXPECT_EQ(display.connections(), 0);
    expectCleanLog(result.log);
}

// Handed another user's folders (65534's), it reaches them as that user: what it writes there is the user's, a
// link the user planted towards root's private folder gets nothing written through it, and its writes into its
// own root-owned "app" folder are root's. That user has neither a runtime folder nor a home here, so the copy has
// no lock folder for it: it says so, its per-user locks are refused, and it boots regardless.
TEST_F(HelperToolLaunch, AnotherUsersFoldersAreWrittenAsThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwuid(kNobodyUid);
    const std::string home = nobody && nobody->pw_dir ? nobody->pw_dir : "";
    if (home.empty() || fs::exists(home) || fs::exists("/run/user/" + std::to_string(kNobodyUid)))
        GTEST_SKIP() << "65534 has folders of its own here, where the copy would make its lock folder";
    const fs::path secret = fFolder / "secret";
    fs::create_directories(secret);
    fs::permissions(secret, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(fUser);
    fs::create_directory_symlink(secret, fUser / "planted");
    for (const fs::path& mine : {fUser / "planted", fUser, fFolder / "user data", fFolder / "logs"})
        ASSERT_EQ(lchown(mine.c_str(), kNobodyUid, kNobodyUid), 0) << mine;
    const cBoot result =
        boot("cpp:saveTextResource('user', 'mine.txt', false, 'mine')\n"
             "local written, why = pcall(function() cpp:saveTextResource('user', 'planted/stolen.txt', false, "
             "'stolen') end)\n"
             "cpp:saveTextResource('app', 'saved.txt', false, 'saved')\n"
             "cpp:proc('installResource', 'app', 'installed.txt', 'user', 'mine.txt', true, false, false)\n"
             "cpp:saveTextResource('user', 'ready.txt', false, 'planted: ' .. tostring(written) .. ', ' .. "
             "tostring(why))\n"
             "cpp:proc('quit', 0)\n");
    EXPECT_EQ(result.ready, "planted: false, Error found when calling 'saveTextResource': boost::filesystem::status: "
                            "Permission denied [system:13]: \"" +
                                (fUser / "planted" / "stolen.txt").string() + "\"")
        << result.log;
    EXPECT_TRUE(result.ended) << result.log;
    EXPECT_TRUE(fs::is_empty(secret));
    for (const fs::path& users : {fUser / "mine.txt", fUser / "ready.txt"})
        EXPECT_EQ(ownerOf(users), kNobodyUid) << users;
    EXPECT_EQ(contentOf(fApp / "saved.txt"), "saved");
    EXPECT_EQ(contentOf(fApp / "installed.txt"), "mine");
    for (const char* roots : {"saved.txt", "installed.txt"})
        EXPECT_EQ(ownerOf(fApp / roots), 0u) << roots;
    const std::string lockRefused = "lock refused: no per-user lock folder: Can't get non-override user system paths "
                                    "when running as root. Domain: locks";
    expectCleanLog(result.log, {"no per-user lock folder for the root helper copy: " + home +
                                    "/.cache/com.qimaudio.locks: No such file or directory",
                                lockRefused, lockRefused,
                                "broadcast bus not joined: cannot open " + home +
                                    "/.cache without following links: No such file or directory"});
}
#endif

} // namespace
