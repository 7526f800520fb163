// A stop request of an "httpRequest" job ends the wait between two tries: the window's close waits for its jobs,
// so a script's hour-long wait must not hold it.

#include "tests/dravel/DravelGUI/procs/NetworkProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <thread>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

using StoppedHttpRequest = cNetworkProcsTest;

TEST_F(StoppedHttpRequest, AStopEndsAnHourLongWaitBetweenTries)
{
    auto window = makeWindow();
    QIM::infoTracing(true);
    cTraceCapture trace;
    LuaValueMap run;
    run[LuaValue("proc")] = "httpRequest";
    run[LuaValue("async")] = true;
    run[LuaValue("modelPrefix")] = "Http";
    // Port 1 refuses at once: the first try fails and the job waits 3600 s before the second.
    LuaValueList results;
    window->proc("runProc", {LuaValue(run), "http://127.0.0.1:1/x", "get", LuaValueMap(), "", false, 2, 3600}, results);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (trace.linesContaining("doHttpRequest failed: try (1/2)").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(trace.linesContaining("doHttpRequest failed: try (1/2)").size(), 1u);

    const auto start = std::chrono::steady_clock::now();
    withinDeadline(std::chrono::seconds(30), [&] { window->procJobs().stopJobs(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(trace.linesContaining("doHttpRequest failed: try (2/2)").empty());
}

} // namespace
} // namespace DravelTest
