// The start of the root helper copy through the tool's test variant behind systemd-socket-activate, with the trust
// library wired in: a signed program in a checked folder runs detached from the checked descriptor, whatever is
// put in its place after the check; an unsigned one is refused and never runs.

#include "helpertool/protocol/HelperFrameIO.h"
#include "tests/support/HelperToolActivation.h"
#include "tests/support/LaunchRecord.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustSigning.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DravelTest;
using HelperProtocol::cMessage;

namespace {

namespace fs = std::filesystem;

const char* const kTool = DRAVEL_HELPER_TOOL_TEST_PROGRAM;
const char* const kSuffix = "/Contents/Resources/QIM Tandrel Helper.app/Contents/MacOS/QIM Tandrel";

class HelperToolLaunch : public testing::Test
{
protected:
    HelperToolLaunch()
    {
        chmod(fFolder.path().c_str(), 0755);
        fs::create_directories(fFolder / "user data");
        fs::create_directories(fFolder / "logs");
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

    std::string commandLine() const
    {
        // As the client writes a folder: a blank as "\ ".
        return "appMode=Helper userDir=" + fFolder.str() +
               "/user\\ data_!QIM!_ logsDir=" + (fFolder / "logs").string() + "_!QIM!_ runinbackground";
    }

    cMessage start(const cHelperToolActivation& tool, const std::string& bundle, const std::string& line)
    {
        const int fd = connectToSocket(tool.socketPath());
        cMessage reply;
        if (fd < 0 ||
            HelperProtocol::writeFrame(
                fd, {{"request", "startTDHelper"}, {"appPath", (fFolder / bundle).string()}, {"commandLine", line}}) !=
                0 ||
            HelperProtocol::readFrame(fd, reply).status != HelperProtocol::eReadStatus::kOk)
            reply = {};
        if (fd >= 0)
            close(fd);
        return reply;
    }

    // The launched program's record, once it is there (empty after 20 s).
    std::vector<std::string> record() const { return DravelTest::waitForLaunchRecord(fRecord); }

    cTempDir fFolder{"/tmp"};
    fs::path fRecord = fFolder / "record";
};

TEST_F(HelperToolLaunch, ASignedCopyRunsDetachedWithItsFourArguments)
{
    const std::string path = placeCopy("QIM Tandrel.app", true);
    // Put in the program's place after the check: never run.
    const fs::path other = fFolder / "other";
    std::ofstream(other) << "#!/bin/sh\necho swapped > \"$DRAVEL_LAUNCH_RECORD\"\n";
    chmod(other.c_str(), 0755);
    cHelperToolActivation tool(
        kTool, fFolder.path(),
        {"DRAVEL_LAUNCH_RECORD=" + fRecord.string(), "DRAVEL_HELPER_TOOL_SWAP_BEFORE_LAUNCH=" + other.string()});
    EXPECT_EQ(start(tool, "QIM Tandrel.app", commandLine()),
              (cMessage{{"reply", "Helper tool received Start TD helper request at trusted path " + path}}));
    const std::vector<std::string> lines = record();
    const std::vector<std::string> expected = {"argc 4",           "arg " + path,         "arg " + commandLine(),
                                               "arg isRootDaemon", "arg runinbackground", "leader yes"};
    ASSERT_GE(lines.size(), expected.size() + 2) << tool.log();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
    for (const pid_t toolProcess : tool.toolProcesses())
        EXPECT_NE(lines[6], "parent " + std::to_string(toolProcess));
    EXPECT_EQ(lines[7], "cwd /");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
              (std::vector<std::string>{"fd 0", "fd 1", "fd 2"}));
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
    cHelperToolActivation tool(kTool, fFolder.path(), {"DRAVEL_LAUNCH_RECORD=" + fRecord.string()});
    EXPECT_EQ(start(tool, "Unsigned.app", commandLine()),
              (cMessage{{"error", "The executable at path " + unsignedPath + " is not trusted"}}));
    EXPECT_TRUE(tool.waitForLog("Executable at path " + unsignedPath + " is not trusted")) << tool.log();
    EXPECT_EQ(
        start(tool, "QIM Tandrel.app", "userDir=relative_!QIM!_ logsDir=" + (fFolder / "logs").string()),
        (cMessage{{"error", "Helper tool received start TD request with an unsafe command line, ignoring request."}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(fRecord));
}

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

// The real program as the root helper copy: signed with the build's key, started by the tool from its checked
// descriptor without a display, it boots windowless, runs its helper boot script (which records what it saw and
// quits) and ends cleanly.
TEST_F(HelperToolLaunch, TheRealProgramBootsAsTheRootHelperCopyAndEndsCleanly)
{
    const fs::path bundle = fFolder / "QIM Tandrel.app";
    const std::string path = bundle.string() + kSuffix;
    fs::create_directories(fs::path(path).parent_path());
    // The build's program itself (a second name of its file, which is root's): a copy would be large.
    fs::create_hard_link(DRAVEL_APP_PATH, path);
    signFile(path, buildSigningPair().privatePem);
    // The demo content where an installed root copy finds its "app" domain, with a helper boot script.
    const fs::path app = bundle / "Contents" / "Resources" / "installData" / "installData_app";
    fs::create_directories(app);
    fs::copy(DRAVEL_CONTENT_FOLDER, app, fs::copy_options::recursive);
    std::ofstream(app / "GUIBoot Helper.lua")
        << "cpp:saveTextResource('user', 'ready.txt', false, 'ready root copy: ' .. "
           "tostring(cpp:proc('isRunningInRootDaemon')))\n"
           "cpp:proc('quit', 0)\n";
    // The root copy takes its user's locks in that user's lock folder, which the user's own copies made.
    const fs::path home = fFolder / "home";
    fs::create_directories(home / "cache" / "com.qimaudio.locks");
    fs::permissions(home / "cache" / "com.qimaudio.locks", fs::perms::owner_all, fs::perm_options::replace);
    cHelperToolActivation tool(kTool, fFolder.path(),
                               {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                "XDG_DATA_HOME=" + (home / "data").string(),
                                "XDG_CACHE_HOME=" + (home / "cache").string(),
                                "XDG_STATE_HOME=" + (home / "state").string()});
    EXPECT_EQ(start(tool, "QIM Tandrel.app", commandLine()),
              (cMessage{{"reply", "Helper tool received Start TD helper request at trusted path " + path}}));

    const fs::path ready = fFolder / "user data" / "QIM Tandrel" / "ready.txt";
    for (int i = 0; i < 1200 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(ready)) << tool.log();
    EXPECT_EQ(contentOf(ready), "ready root copy: true");
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        ended = processesOf(path).empty();
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << tool.log();
    // Its standard error is the tool's: no sanitizer report, no assertion of the framework, no failed start.
    const std::string log = tool.log();
    for (const char* text : {"Sanitizer", "JUCE Assertion failure", "refused", "[ERROR]"})
        EXPECT_EQ(log.find(text), std::string::npos) << text << " in\n" << log;
    EXPECT_NE(log.find("Dravel Boot"), std::string::npos) << log;
}
#endif

} // namespace
