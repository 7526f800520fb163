#include "platform/linux/ProcessSpawn.h"

#include "platform/linux/Elevator.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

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
    EXPECT_EQ(elevator->run("/bin/true", "admin").outcome, QIM::iElevator::kDone);
    const QIM::iElevator::cResult failed = elevator->run("/nonexistent/program", "admin");
    EXPECT_EQ(failed.outcome, QIM::iElevator::kFailed);
    EXPECT_EQ(failed.text, "No such file or directory");
}
