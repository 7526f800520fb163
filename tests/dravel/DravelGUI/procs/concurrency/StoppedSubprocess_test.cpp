// A stop request of a "runSubprocess" job ends a child that would never end by itself: SIGTERM first, SIGKILL
// after the grace time for one that ignores it; the child is reaped and the job ends as stopped.

#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <signal.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

class cStoppedSubprocessTest : public cGUIProcsTest
{
protected:
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
    static LuaValueList runProcArgs(LuaValue options)
    {
        LuaValueMap run;
        run[LuaValue("proc")] = "runSubprocess";
        run[LuaValue("async")] = true;
        run[LuaValue("modelPrefix")] = "Sub";
        return {LuaValue(std::move(run)), std::move(options)};
    }
    // The pid the child wrote, once it is there.
    pid_t waitForPid()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(fPidFile);
            pid_t pid = 0;
            if (in >> pid && pid > 0)
                return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Starts the script as a job, stops the job once the child runs, and returns how long the stop took.
    std::chrono::milliseconds stopAfterStart(const std::string& script, pid_t& pid)
    {
        Diluculum::LuaValueList results;
        fWindow->proc("runProc",
                      runProcArgs(luaTable({{"command", "sh"}, {"args", stringList({"-c", script.c_str()})}})),
                      results);
        pid = waitForPid();
        EXPECT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        withinDeadline(std::chrono::seconds(30), [&] { fWindow->procJobs().stopJobs(); });
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    static bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

    cTempDir fDir;
    std::string fPidFile = (fDir.path() / "pid").string();
};

TEST_F(cStoppedSubprocessTest, AStopEndsTheChild)
{
    pid_t pid = -1;
    const auto took = stopAfterStart("echo $$ > '" + fPidFile + "'; exec sleep 1000", pid);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(number("SubStatus"), 2.0f);
    EXPECT_TRUE(gone(pid));
}

TEST_F(cStoppedSubprocessTest, AChildIgnoringTermIsKilledAfterTheGraceTime)
{
    pid_t pid = -1;
    const auto took = stopAfterStart("trap '' TERM; echo $$ > '" + fPidFile + "'; exec sleep 1000", pid);
    EXPECT_GE(took.count(), 2000);
    EXPECT_LT(took.count(), 10000);
    EXPECT_EQ(number("SubStatus"), 2.0f);
    EXPECT_TRUE(gone(pid));
}

} // namespace
} // namespace DravelTest
