// The resource-monitor procs over real monitors on temporary domains: the window's table by name (shared with
// another window), domains from values or keys, live watching, the collected changes as Lua text with progress,
// and the argument errors.

#include "tests/dravel/DravelGUI/procs/MonitorGlobals.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <utime.h>

namespace DravelTest {
namespace {

using tList = Diluculum::LuaValueList;
using tMap = Diluculum::LuaValueMap;

tMap table(std::initializer_list<std::pair<Diluculum::LuaValue, Diluculum::LuaValue>> entries)
{
    tMap map;
    for (const auto& [key, value] : entries)
        map[key] = value;
    return map;
}

class MonitorProcs : public cMonitorProcsTest
{
protected:
    // "getResourceMonitorNotifications" as "runProc" calls it.
    static std::string collect(cLuaGGUIWindow& window, const std::string& prefix, tList rest)
    {
        rest.insert(rest.begin(), table({{"proc", "getResourceMonitorNotifications"}, {"modelPrefix", prefix}}));
        tList results;
        window.proc("getResourceMonitorNotifications", rest, results);
        return results.at(0).asString();
    }
};

TEST_F(MonitorProcs, LiveChangesArriveAsTextWithProgress)
{
    auto window = makeWindow();
    call(*window, "createResourceMonitor", {"m", "M_", tMap{{1, "wav"}}});
    call(*window, "addMonitoredResources", {"m", tMap{{1, "monA"}}});
    EXPECT_FALSE(call(*window, "isResourceMonitorOnline", {"m"}).at(0).asBoolean());
    call(*window, "startResourceMonitoring", {"m"});
    EXPECT_TRUE(call(*window, "isResourceMonitorOnline", {"m"}).at(0).asBoolean());

    write(at("monA", "new.wav"));
    write(at("monA", "skipped.txt"));
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("new.wav") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text += collect(*window, "P_", {"m"});
    }
    EXPECT_NE(text.find("{domain=\"monA\",name=\"new.wav\""), std::string::npos) << text;
    EXPECT_EQ(text.find("skipped.txt"), std::string::npos);
    EXPECT_EQ(this->text("P_ItemDescription"), "Finished");

    call(*window, "stopResourceMonitoring", {"m"});
    EXPECT_FALSE(call(*window, "isResourceMonitorOnline", {"m"}).at(0).asBoolean());
}

TEST_F(MonitorProcs, StoredRecordsAndDomainsToAddGiveTheirChanges)
{
    auto window = makeWindow();
    call(*window, "createResourceMonitor", {"m", "M_", tMap{{1, "wav"}}});
    call(*window, "updateMonitoredResources", {"m", tMap{{"monA", true}}});
    write(at("monB", "there.wav"));

    // Domains to add: a full scan, every file added.
    EXPECT_NE(collect(*window, "S_", {"m", Diluculum::LuaValue(), tMap{{1, "monB"}}}).find("name=\"there.wav\",time="),
              std::string::npos);

    // A stored record of a file that is gone comes back removed.
    cTraceCapture trace;
    const tMap gone = table({{"domain", "monA"}, {"name", "gone.wav"}, {"time", 1}, {"size", 1}, {"isDir", false}});
    const std::string text = collect(*window, "S_", {"m", tMap{{1, gone}}});
    EXPECT_NE(text.find("name=\"gone.wav\",time=1,size=1,isDir=false,action='Remove'"), std::string::npos) << text;
    EXPECT_EQ(trace.linesContaining("lastDbStateMap.size 1").size(), 1u);
}

TEST_F(MonitorProcs, TwoWindowsShareOneMonitorUnderOneName)
{
    auto first = makeWindow();
    auto second = makeWindow();
    call(*first, "createResourceMonitor", {"shared", "A_", tMap{{1, "wav"}}});
    call(*second, "createResourceMonitor", {"shared", "B_", tMap{{1, "txt"}}});
    call(*first, "addMonitoredResources", {"shared", tMap{{1, "monA"}}});
    call(*first, "startResourceMonitoring", {"shared"});
    EXPECT_TRUE(call(*second, "isResourceMonitorOnline", {"shared"}).at(0).asBoolean());
    // The first window's prefix and extensions hold.
    EXPECT_EQ(fStore->nameToId("B_NotifyCount"), -1);
    EXPECT_NE(fStore->nameToId("A_NotifyCount"), -1);
    // A killed name is unknown to that window only.
    call(*first, "killResourceMonitor", {"shared"});
    call(*first, "killResourceMonitor", {"never made"});
    EXPECT_EQ(failure(*first, "isResourceMonitorOnline", {"shared"}), "no resource monitor named shared");
    EXPECT_TRUE(call(*second, "isResourceMonitorOnline", {"shared"}).at(0).asBoolean());
    call(*second, "stopResourceMonitoring", {"shared"});
}

TEST_F(MonitorProcs, ModificationTimeInWholeSeconds)
{
    auto window = makeWindow();
    write(at("monA", "t.wav"));
    const utimbuf times{1234567890, 1234567890};
    ASSERT_EQ(::utime(at("monA", "t.wav").c_str(), &times), 0);
    EXPECT_EQ(call(*window, "getResourceModifiedCTime", {"monA", "t.wav", false}).at(0).asNumber(), 1234567890.0);
    EXPECT_NE(failure(*window, "getResourceModifiedCTime", {"monA", "missing.wav", false}).find("No such file"),
              std::string::npos);
}

TEST_F(MonitorProcs, WrongArgumentsFail)
{
    auto window = makeWindow();
    call(*window, "createResourceMonitor", {"m", "M_", tMap{{1, "wav"}}});
    const std::string mismatch = "Type mismatch: 'string' was expected but 'number' was found.";
    struct cCase
    {
        const char* proc;
        tList args;
        std::string error;
    };
    const std::vector<cCase> cases = {
        // Keys are the domains: an array's keys are numbers.
        {"updateMonitoredResources", {"m", tMap{{1, "monA"}}}, mismatch},
        {"addMonitoredResources", {"m", tMap{{1, 7}}}, mismatch},
        {"startResourceMonitoring", {"other"}, "no resource monitor named other"},
        // Called directly, element 0 is the name, not the options table of "runProc".
        {"getResourceMonitorNotifications", {"m"}, "Type mismatch: 'table' was expected but 'string' was found."},
        {"createResourceMonitor", {"m", "M_"}, ""},
    };
    for (const cCase& c : cases) {
        const std::string error = failure(*window, c.proc, c.args);
        if (c.error.empty())
            EXPECT_NE(error, "no error") << c.proc;
        else
            EXPECT_EQ(error, c.error) << c.proc;
    }
    // The unknown name left no entry behind: it is still unknown, and the known one still works.
    EXPECT_EQ(failure(*window, "isResourceMonitorOnline", {"other"}), "no resource monitor named other");
    EXPECT_FALSE(call(*window, "isResourceMonitorOnline", {"m"}).at(0).asBoolean());
}

} // namespace
} // namespace DravelTest
