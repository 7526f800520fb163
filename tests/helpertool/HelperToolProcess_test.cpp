// The tool's test variant as systemd runs it, behind systemd-socket-activate on a temporary socket: a tool process
// per connection, the peer check against another user, its start without a socket, its end on SIGTERM, and the
// install and uninstall modes under a temporary prefix.

#include "helpertool/HelperToolPaths.h"
#include "helpertool/protocol/HelperFrameIO.h"
#include "tests/support/HelperToolActivation.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DravelTest;
using HelperProtocol::cMessage;

namespace {

const char* const kTool = DRAVEL_HELPER_TOOL_TEST_PROGRAM;
const uid_t kNobody = 65534;

std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One request on an open connection; the reply, or an empty message when none came.
cMessage ask(int fd, const char* request)
{
    cMessage reply;
    if (HelperProtocol::writeFrame(fd, {{"request", request}}) != 0 ||
        HelperProtocol::readFrame(fd, reply).status != HelperProtocol::eReadStatus::kOk)
        return {};
    return reply;
}

class HelperToolProcess : public testing::Test
{
protected:
    HelperToolProcess() { chmod(fFolder.path().c_str(), 0755); }

    // The test variant's environment: its installation prefix and the file its spawner records to.
    std::vector<std::string> environment() const
    {
        return {"DRAVEL_HELPER_TOOL_PREFIX=" + (fFolder / "prefix").string(),
                "DRAVEL_HELPER_TOOL_SPAWN_LOG=" + (fFolder / "spawned").string()};
    }

    cTempDir fFolder;
};

TEST_F(HelperToolProcess, EachConnectionHasAToolProcessOfItsOwn)
{
    cHelperToolActivation activation(kTool, fFolder.path(), environment());
    const int first = connectToSocket(activation.socketPath());
    ASSERT_GE(first, 0);
    EXPECT_EQ(ask(first, "getVersion"), (cMessage{{"reply", "1.0.4"}}));
    // The first client stays connected while the second is served.
    const int second = connectToSocket(activation.socketPath());
    ASSERT_GE(second, 0);
    EXPECT_EQ(ask(second, "getVersion"), (cMessage{{"reply", "1.0.4"}}));
    const std::vector<pid_t> tools = activation.toolProcesses();
    ASSERT_EQ(tools.size(), 2u) << activation.log();
    EXPECT_NE(tools[0], tools[1]);
    close(first);
    close(second);
    EXPECT_TRUE(activation.waitForLog("Closing helper tool", 2)) << activation.log();
    for (const pid_t tool : tools)
        EXPECT_TRUE(activation.waitForLog("Child " + std::to_string(tool) + " died with code 0")) << activation.log();
    EXPECT_NE(activation.log().find("Helper tool main started"), std::string::npos);
}

TEST_F(HelperToolProcess, AUserNotInTheAllowListIsClosedWithoutAReply)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    cHelperToolActivation activation(kTool, fFolder.path(), environment());
    chmod(activation.socketPath().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        const int fd = connectToSocket(activation.socketPath());
        if (fd < 0)
            _exit(4);
        // The tool may close before the request is written: only a reply counts.
        HelperProtocol::writeFrame(fd, {{"request", "getVersion"}});
        cMessage reply;
        _exit(HelperProtocol::readFrame(fd, reply).status == HelperProtocol::eReadStatus::kOk ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not change user, 4: could not connect";
    EXPECT_TRUE(activation.waitForLog("Helper tool rejected client uid 65534")) << activation.log();
    EXPECT_TRUE(activation.waitForLog("Closing helper tool")) << activation.log();
}

TEST_F(HelperToolProcess, WithoutASocketItFailsToStart)
{
    std::string errors;
    EXPECT_EQ(runProgram({kTool}, {}, errors), 1);
    EXPECT_NE(errors.find("Helper tool main started"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Failed to create XPC service"), std::string::npos) << errors;
}

TEST_F(HelperToolProcess, TerminationEndsTheTool)
{
    cHelperToolActivation activation(kTool, fFolder.path(), environment());
    const int fd = connectToSocket(activation.socketPath());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ask(fd, "getVersion"), (cMessage{{"reply", "1.0.4"}}));
    const std::vector<pid_t> tools = activation.toolProcesses();
    ASSERT_EQ(tools.size(), 1u);
    kill(tools[0], SIGTERM);
    cMessage reply;
    EXPECT_NE(HelperProtocol::readFrame(fd, reply).status, HelperProtocol::eReadStatus::kOk);
    close(fd);
    EXPECT_TRUE(activation.waitForLog("Child " + std::to_string(tools[0]) + " died with code 0")) << activation.log();
    const std::string log = activation.log();
    const size_t event = log.find("XPC_ERROR_TERMINATION_IMMINENT");
    ASSERT_NE(event, std::string::npos) << log;
    EXPECT_NE(log.find("Closing helper tool", event), std::string::npos) << log;
}

TEST_F(HelperToolProcess, InstallsItselfAndUninstallsOnRequest)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the install runs as root";
    HelperTool::cInstallPaths paths;
    paths.prefix = (fFolder / "prefix").string();
    std::filesystem::create_directories(paths.systemdRuntimeFolder());
    std::vector<std::string> variables = environment();
    variables.push_back("PKEXEC_UID=1000");
    std::string errors;
    ASSERT_EQ(runProgram({kTool, "install"}, variables, errors), 0) << errors;
    // The bytes of the running program, not a file found by name.
    EXPECT_EQ(readText(paths.tool()), readText(kTool));
    EXPECT_EQ(readText(paths.allowList()), "1000\n");

    cHelperToolActivation activation(paths.tool(), fFolder.path(), environment());
    const int fd = connectToSocket(activation.socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, "uninstallHelperTool"), (cMessage{{"reply", "Uninstalling helper tool"}}));
    EXPECT_TRUE(activation.waitForLog("Closing helper tool")) << activation.log();
    close(fd);
    EXPECT_NE(activation.log().find("Helper tool is uninstalling itself"), std::string::npos);
    for (const std::string& path : {paths.tool(), paths.socketUnit(), paths.serviceUnit(), paths.allowList()})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(readText(fFolder / "spawned"),
              "systemctl daemon-reload\n"
              "systemctl enable --now com.qimaudio.TandrelHelperTool.socket\n"
              "systemctl --no-block disable --now com.qimaudio.TandrelHelperTool.socket\n"
              "systemctl daemon-reload\n");
}

TEST_F(HelperToolProcess, InstallRefusesAUserOtherThanRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    std::string errors;
    EXPECT_EQ(runProgram({kTool, "install"}, environment(), errors, static_cast<int>(kNobody)), 1);
    EXPECT_NE(errors.find("The helper tool can only be installed by root.\n"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(fFolder / "prefix"));
}

} // namespace
