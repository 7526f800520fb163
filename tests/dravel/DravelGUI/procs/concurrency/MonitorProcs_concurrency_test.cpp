// Two windows sharing one monitor: one window's job collects notifications while the other window's script
// changes the monitor's domains and files change in them.

#include "tests/dravel/DravelGUI/procs/MonitorGlobals.h"

#include <chrono>
#include <string>
#include <thread>

namespace DravelTest {
namespace {

using tMap = Diluculum::LuaValueMap;
using cMonitorProcsConcurrency = cMonitorProcsTest;

TEST_F(cMonitorProcsConcurrency, AJobCollectsWhileAnotherWindowChangesTheDomains)
{
    auto collector = makeWindow();
    auto changer = makeWindow();
    call(*collector, "createResourceMonitor", {"m", "M_", tMap{{1, "wav"}}});
    call(*changer, "createResourceMonitor", {"m", "N_", tMap{{1, "wav"}}});
    call(*collector, "addMonitoredResources", {"m", tMap{{1, "monA"}}});
    call(*collector, "startResourceMonitoring", {"m"});

    for (int job = 0; job < 20; ++job) {
        tMap options;
        options[Diluculum::LuaValue("proc")] = "getResourceMonitorNotifications";
        options[Diluculum::LuaValue("async")] = true;
        options[Diluculum::LuaValue("modelPrefix")] = "J_";
        Diluculum::LuaValueList results;
        collector->proc("runProc", {options, "m"}, results);
        const std::string status = "J_Status";
        int step = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const int id = fStore->nameToId(status.c_str());
            // 0 while the job waits for a thread, 0.5 while it runs.
            if (id != -1 && (fStore->getFloat(id) >= 1.0f || fStore->getFloat(id) < 0.0f))
                break;
            write(at("monA", "f" + std::to_string(step % 7) + ".wav"));
            call(*changer, step % 2 ? "removeMonitoredResources" : "addMonitoredResources", {"m", tMap{{1, "monB"}}});
            ++step;
        }
        ASSERT_EQ(number("J_Status"), 1.0f) << text("J_Error");
    }
    call(*changer, "stopResourceMonitoring", {"m"});
}

} // namespace
} // namespace DravelTest
