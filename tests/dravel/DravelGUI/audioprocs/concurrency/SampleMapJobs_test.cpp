// The sample map's load and filter update as jobs while the message thread draws the map, picks from it and
// changes the grid: no deadlock, and every pick names a sample or nothing.

#include "dravel/DravelGUI/DrawSpec.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/soundanalysis/SampleMapFixture.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValueList;
using SampleMapJobs = cAudioProcsTest;

TEST_F(SampleMapJobs, LoadsAndFilterUpdatesRaceDrawingPickingAndGridChanges)
{
    withinDeadline(std::chrono::seconds(240), [this] {
        std::vector<SampleMapRow> rows;
        for (int k = 0; k < 400; ++k)
            rows.push_back({"s" + std::to_string(k) + ".wav", k % 3 ? "Kick" : "Snare", "h" + std::to_string(k), "user",
                            (k % 20) / 20.0, (k / 20) / 20.0, 0, 0});
        const cSampleMapFixture database(rows);
        std::filesystem::create_directories(fGlobals->domainFolder("maps"));
        std::filesystem::copy_file(database.path, fGlobals->domainFolder("maps") / "Samples.db",
                                   std::filesystem::copy_options::overwrite_existing);
        auto window = makeGraphWindow();
        call(*window, "setSampleDatabaseColumns",
             {"key", "category", "hash", "domain", "factory", "cx", "cy", "cz", "cw"});
        call(*window, "setGridSettings", {8, 4});
        call(*window, "setSpaceRect", {0, 0, 64, 64});
        call(*window, "loadSampleDatabase", {"maps", "Samples.db", kSampleMapLoadQuery});

        sdBitmap target;
        target.Create(64, 64, 1);
        std::vector<float> record = {1025, 0, 0, 64, 64, 2, 64, 64, 0};
        record.resize(record.size() + DrawSpec::kPadding, 0.0f);
        for (int round = 0; round < 12; ++round) {
            const std::string filter = "Filter" + std::to_string(round), load = "Load" + std::to_string(round);
            LuaValueList started;
            window->proc("runProc",
                         runProcArguments("setSampleDatabaseFilter", true, filter,
                                          {"maps", "Samples.db", kSampleMapFilterQuery}),
                         started);
            window->proc(
                "runProc",
                runProcArguments("loadSampleDatabase", true, load, {"maps", "Samples.db", kSampleMapLoadQuery}),
                started);
            const int filterStatus = fStore->nameToId((filter + "Status").c_str());
            const int loadStatus = fStore->nameToId((load + "Status").c_str());
            int step = 0;
            do {
                window->drawFromFloatSpec(target, 9, record.data(), {});
                const LuaValueList picked = call(*window, "getNearestStatePoint", {0.3, 0.3, 0.05});
                ASSERT_EQ(picked.size(), 1u);
                const std::string key = picked[0].asString();
                EXPECT_TRUE(key.empty() || key.starts_with("s")) << key;
                call(*window, "setGridSettings", {4 + step % 8, 4});
                call(*window, "setSpaceRect", {0, 0, 64 - step % 3, 64});
                ++step;
                // Created (0) or running (0.5) until the pool has run it.
            } while (fStore->getFloat(filterStatus) < 1.0f || fStore->getFloat(loadStatus) < 1.0f);
            EXPECT_EQ(fStore->getFloat(filterStatus), 1.0f) << round;
            EXPECT_EQ(fStore->getFloat(loadStatus), 1.0f) << round;
        }
        EXPECT_EQ(fGlobals->fPooledOut, 0);
    });
}

} // namespace
} // namespace DravelTest
