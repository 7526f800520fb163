// "execute" through the elevation doubles and a real spawn, the helper tool's start of the root copy against a
// fake service, the install slots and the process's user and group.

#include "dravel/DravelInstance/HelperToolFunctions.h"
#include "dravel/resources/ApplicationBundle.h"
#include "helpertool/protocol/HelperToolLabel.h"
#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/FakeHelperService.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValueList;
namespace fs = std::filesystem;

// Drives the window's process procs with doubles at the ends that need privileges: an elevator
// that records its calls, verifiers with a fixed answer and a service on a temporary socket. Only
// the plain execute starts a program, a script that leaves its argument count and first argument
// in fOut, which the fixture polls for. The doubles and the service endpoint reach the procs
// without passing through the window, so each test sets up what it needs before the call, and the
// endpoint is put back afterwards.
class cProcessProcsTest : public cSystemProcsTest
{
protected:
    LuaValueList executeArgs(const fs::path& program, const char* arguments, bool asRoot)
    {
        return {"exe", "raw", program.string(), arguments, asRoot};
    }
    // A program that writes how many arguments it got and the first one.
    fs::path argumentWriter()
    {
        const fs::path script = fHome.path() / "writer.sh";
        // The script writes to a .tmp file and then renames it. waitForOutput only checks that
        // fOut exists, so without the rename it could read a half-written text.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << fOut.string() << ".tmp'\nmv '"
                              << fOut.string() << ".tmp' '" << fOut.string() << "'\n";
        fs::permissions(script, fs::perms(0755));
        return script;
    }
    std::string waitForOutput()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(fOut) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // If no file came within 20 s, nothing is added to the stream and the empty text fails the
        // caller's comparison.
        std::stringstream text;
        text << std::ifstream(fOut).rdbuf();
        return text.str();
    }

    fs::path fOut = fHome.path() / "out";
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cProcessProcsTest, ExecuteHandsTheArgumentsOverAsOneText)
{
    const fs::path program = argumentWriter();
    // A root process starts only what the verifier accepts, even as itself.
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    EXPECT_TRUE(call(*fWindow, "execute", executeArgs(program, "a b;touch x $(id)", false)).at(0).asBoolean());
    // The 1 is the argument count. Split at its spaces the text would have given 4 arguments; a
    // shell would have cut it at the semicolon and run touch, leaving the file x that the next
    // checks look for in two folders.
    EXPECT_EQ(waitForOutput(), "1|a b;touch x $(id)");
    EXPECT_FALSE(fs::exists(fHome.path() / "x"));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(cProcessProcsTest, ExecuteAsRoot)
{
    const fs::path program = argumentWriter();
    {
        cScopedElevation elevation(nullptr);
        EXPECT_EQ(failure(*fWindow, "execute", executeArgs(program, "a", true)),
                  "Error: systemExecute: runAsRoot: no signature verifier, refusing to run " + program.string());
        // The refusal has to come before the elevator is asked, so its list of calls stays empty,
        // here without a verifier and below with one that says no.
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        auto verifier = std::make_shared<cFixedVerifier>(false);
        cScopedElevation elevation(verifier);
        EXPECT_EQ(failure(*fWindow, "execute", executeArgs(program, "a", true)),
                  "Error: systemExecute: runAsRoot: untrusted program " + program.string());
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
        EXPECT_TRUE(call(*fWindow, "execute", executeArgs(program, "a b;touch x", true)).at(0).asBoolean());
        EXPECT_EQ(elevation.elevator->calls,
                  (std::vector<std::pair<std::string, std::string>>{{program.string(), "a b;touch x"}}));
        // A refused authorisation starts nothing and says so.
        elevation.elevator->answer = {QIM::iElevator::kRefused, {}};
        EXPECT_FALSE(call(*fWindow, "execute", executeArgs(program, "a", true)).at(0).asBoolean());
    }
    // The elevator double only records, so even the accepted call has not run the script.
    EXPECT_FALSE(fs::exists(fOut));
}

TEST_F(cProcessProcsTest, ExecuteArguments)
{
    // Three values are enough to get to the check of the first one: the complaint is about "run",
    // not about a missing fourth value.
    EXPECT_EQ(failure(*fWindow, "execute", {"run", "raw", "/bin/true"}),
              "Error: systemExecute expected 'exe', 'web' or 'file'");
    EXPECT_EQ(failure(*fWindow, "execute", {"exe", "raw"}), "proc execute: argument 3 is missing (2 given)");
    EXPECT_EQ(failure(*fWindow, "execute", {"exe", "raw", "/bin/true", 5}),
              "Type mismatch: 'string' was expected but 'number' was found.");
    EXPECT_EQ(failure(*fWindow, "execute", {"exe", "raw", "/bin/true", "", "yes"}),
              "Type mismatch: 'boolean' was expected but 'string' was found.");
}

TEST_F(cProcessProcsTest, StartOfTheRootCopyThroughTheHelperTool)
{
    cTempDir sockets;
    cFakeHelperService service(sockets.path() / "helper.sock");
    HelperToolFunctions::setServiceEndpoint(
        HelperToolFunctions::cServiceEndpoint{service.socketPath().string(), getuid()});
    cScopedElevation elevation(nullptr);
    // No tool in the application's bundle: nothing to ask.
    EXPECT_FALSE(call(*fWindow, "startHelperViaHelperTool", {"/opt/App", "appMode=helper"}).at(0).asBoolean());

    const std::string tool = QIM::currentApplicationBundle().filename().string() + "/Contents/Library/LaunchServices/" +
                             HelperProtocol::kHelperToolLabel;
    fSystemGlobals->saveTextResource("binary", tool.c_str(), false, "#!/bin/sh\n", false);
    service.install("1.0.4");
    // This succeeds although no verifier is set: the start through the helper tool does not depend
    // on the one that execute needs for root.
    EXPECT_TRUE(call(*fWindow, "startHelperViaHelperTool", {"/opt/App", "appMode=helper"}).at(0).asBoolean());
    ASSERT_FALSE(service.requests().empty());
    // Other requests may come before the start, so the last one is taken. It is compared as a
    // whole, so an extra or missing field fails too.
    const HelperProtocol::cMessage start = service.requests().back().message;
    EXPECT_EQ(start, (HelperProtocol::cMessage{
                         {"request", "startTDHelper"}, {"appPath", "/opt/App"}, {"commandLine", "appMode=helper"}}));
    HelperToolFunctions::setServiceEndpoint(std::nullopt);
    EXPECT_EQ(failure(*fWindow, "startHelperViaHelperTool", {"/opt/App"}),
              "proc startHelperViaHelperTool: argument 2 is missing (1 given)");
}

TEST_F(cProcessProcsTest, InstallSlotsAndIds)
{
    EXPECT_EQ(call(*fWindow, "getInstallLockId").at(0).asNumber(), -1.0);
    fSystemGlobals->fOwnSlot = 7;
    EXPECT_EQ(call(*fWindow, "getInstallLockId").at(0).asNumber(), 7.0);
    // The slot this process holds itself, 7 here, does not count as a running product; only the
    // other slot set below does.
    EXPECT_FALSE(call(*fWindow, "isAnyInstallProductRunning").at(0).asBoolean());
    fSystemGlobals->fRunningSlot = 3;
    EXPECT_TRUE(call(*fWindow, "isAnyInstallProductRunning").at(0).asBoolean());
    // These are the real ids, joined as in 1000:1000, and not the effective ones.
    EXPECT_EQ(call(*fWindow, "getUserAndGroupIDString").at(0).asString(),
              std::to_string(getuid()) + ":" + std::to_string(getgid()));
}

} // namespace
} // namespace DravelTest
