// "getInt" and "setInt" run as jobs on several pool threads while the message thread reads the same values.

#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <cstdint>
#include <set>

namespace DravelTest {
namespace {

using cWindowIntJobs = cWindowTest;

TEST_F(cWindowIntJobs, ParallelJobsAndTheMessageThreadAgreeOnTheStore)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    for (const char* name : {"N", "NHigh"})
        fStore->setFloat(fStore->create(name, 0), 0.0f);
    const auto runProc = [&](const char* proc, const std::string& prefix, Diluculum::LuaValueList rest) {
        Diluculum::LuaValueMap options;
        options[Diluculum::LuaValue("proc")] = proc;
        options[Diluculum::LuaValue("async")] = true;
        options[Diluculum::LuaValue("modelPrefix")] = prefix;
        rest.insert(rest.begin(), Diluculum::LuaValue(options));
        Diluculum::LuaValueList results;
        window->proc("runProc", rest, results);
        return static_cast<int>(results.at(0).asNumber());
    };
    // Each written value has equal halves, so any read is one of them or a half-written mix of two.
    std::vector<int> ids;
    for (int i = 1; i <= 16; ++i) {
        const uint64_t value = (static_cast<uint64_t>(i) << 24) | static_cast<uint64_t>(i);
        ids.push_back(runProc("setInt", "W" + std::to_string(i), {"N", static_cast<double>(value)}));
        ids.push_back(runProc("getInt", "R" + std::to_string(i), {"N"}));
    }
    for (int n = 0; n < 200; ++n) {
        Diluculum::LuaValueList results;
        window->proc("getInt", {"getInt", "N"}, results);
        const auto value = static_cast<uint64_t>(results.at(0).asNumber());
        EXPECT_LE(value & 0xFFFFFF, 16u);
        EXPECT_LE(value >> 24, 16u);
    }
    for (const int id : ids) {
        Diluculum::LuaValueList results;
        window->proc("runProcHandle", {"runProcHandle", id, "get"}, results);
        Diluculum::LuaValueList status;
        window->proc("runProcHandle", {"runProcHandle", id, "status"}, status);
        EXPECT_EQ(status.at(0).asNumber(), 1.0) << id;
    }
}

} // namespace
} // namespace DravelTest
