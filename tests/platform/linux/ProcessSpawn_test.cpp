#include "platform/linux/ProcessSpawn.h"

#include "platform/linux/Elevator.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using DravelTest::cTempDir;

namespace {

// The state letter of a process ("Z" for a zombie), empty once it is gone.
std::string processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? std::string() : line.substr(close + 2, 1);
}

bool endsWithin(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (processState(pid).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST(ProcessSpawn, StartsInItsOwnSessionAndLeavesNoZombie)
{
    const QIM::cSpawnResult started = QIM::spawnProgram({"/bin/sleep", "0.3"}, true);
    ASSERT_EQ(started.error, 0);
    EXPECT_EQ(getsid(started.pid), started.pid);
    EXPECT_TRUE(endsWithin(started.pid, std::chrono::seconds(10))) << "state " << processState(started.pid);
}

TEST(ProcessSpawn, ReportsWhatCouldNotBeStarted)
{
    EXPECT_EQ(QIM::spawnProgram({"/nonexistent/program", "x"}, true).error, ENOENT);
    EXPECT_EQ(QIM::spawnProgram({}, true).error, ENOENT);
    // An address that reads as an option is not handed to the desktop's opener.
    EXPECT_EQ(QIM::openWithDesktop("--help").error, EINVAL);
    EXPECT_EQ(QIM::openWithDesktop("").error, EINVAL);
}

TEST(ProcessSpawn, TheDefaultElevatorStartsDirectlyWhenAlreadyRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "would ask for authorisation";
    const auto elevator = QIM::createPkexecElevator();
    // Only from the descriptor the registered verifier checked.
    const struct
    {
        std::shared_ptr<QIM::iSignatureVerifier> verifier;
        const char* program;
        QIM::iElevator::eOutcome outcome;
        std::string text;
    } cases[] = {
        {std::make_shared<DravelTest::cFixedVerifier>(true), "/bin/true", QIM::iElevator::kDone, ""},
        {std::make_shared<DravelTest::cFixedVerifier>(true), "/nonexistent/program", QIM::iElevator::kFailed,
         "No such file or directory"},
        {std::make_shared<DravelTest::cFixedVerifier>(false), "/bin/true", QIM::iElevator::kFailed,
         "untrusted program /bin/true"},
        {nullptr, "/bin/true", QIM::iElevator::kFailed, "no signature verifier, refusing to run /bin/true"},
    };
    for (const auto& c : cases) {
        QIM::setSignatureVerifier(c.verifier);
        const QIM::iElevator::cResult result = elevator->run(c.program, "admin");
        EXPECT_EQ(result.outcome, c.outcome) << c.program;
        EXPECT_EQ(result.text, c.text) << c.program;
    }
    QIM::setSignatureVerifier(nullptr);
}

TEST(ProcessSpawn, TheWaitingElevatorAnswersOnceTheProgramEnded)
{
    // pkexec's stand-in: pkexec's own refusal (126) or the program's status, given here as the argument, after a
    // while, leaving a mark when it ends.
    cTempDir folder;
    const std::string pkexec = (folder / "pkexec-stand-in").string();
    std::ofstream(pkexec) << "#!/bin/sh\nsleep 0.3\ntouch '" << folder.str() << "/ended'\nexit \"$2\"\n";
    chmod(pkexec.c_str(), 0755);
    const auto elevator = QIM::createPkexecElevator(pkexec);
    const struct
    {
        const char* status;
        QIM::iElevator::eOutcome outcome;
        const char* text;
    } kCases[] = {
        {"0", QIM::iElevator::kDone, ""},
        {"126", QIM::iElevator::kRefused, ""},
        {"1", QIM::iElevator::kFailed, "/opt/installer ended with status 1"},
        {"127", QIM::iElevator::kFailed, "/opt/installer ended with status 127"},
    };
    for (const auto& c : kCases) {
        std::filesystem::remove(folder / "ended");
        const QIM::iElevator::cResult result = elevator->runToCompletion("/opt/installer", c.status);
        EXPECT_TRUE(std::filesystem::exists(folder / "ended")) << c.status;
        EXPECT_EQ(result.outcome, c.outcome) << c.status;
        EXPECT_EQ(result.text, c.text) << c.status;
    }
    const QIM::iElevator::cResult missing =
        QIM::createPkexecElevator((folder / "none").string())->runToCompletion("/opt/installer", "0");
    EXPECT_EQ(missing.outcome, QIM::iElevator::kFailed);
    EXPECT_EQ(missing.text, (folder / "none").string() + ": No such file or directory");
}
