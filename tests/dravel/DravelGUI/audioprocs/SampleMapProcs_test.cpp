// The sample map procs: count checks that touch nothing, number conversions of script values, the globals'
// domains, and the questions answered from a loaded map.

#include "dravel/DravelGUI/audioprocs/SampleMapProcs.h"

#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/soundanalysis/SampleMapFixture.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using DravelTest::cAudioProcsTest;

// The text a failing proc gives when what it threw is not derived from std::exception. The actual
// reason is then found only in the trace, so the tests look for it there.
constexpr const char* kSampleMapProcsConvention = "Error - must throw a std::exception derived object";

class SampleMapProcs : public cAudioProcsTest
{
protected:
    // The result is a snapshot copied inside the callback. It does not follow later calls, so the
    // tests fetch a new one after each proc.
    cGridPointsState grid()
    {
        cGridPointsState copy;
        fWindow->withGridPoints([&](cGridPointsState& g) { copy = g; });
        return copy;
    }
    // The columns through the proc, then a load of rows straight into the window's map.
    void load(const std::vector<DravelTest::SampleMapRow>& rows)
    {
        // The column names have to be set before the load, as the map needs them to read the rows.
        call(*fWindow, "setSampleDatabaseColumns",
             {"key", "category", "hash", "domain", "factory", "cx", "cy", "cz", "cw"});
        // This database is local to the function, so questions asked after the load are answered
        // from what the map has taken in.
        DravelTest::cSampleMapFixture database(rows);
        fWindow->sampleDatabase().setAllSamples(*database.database, DravelTest::kSampleMapLoadQuery);
    }
    static std::vector<DravelTest::SampleMapRow> threeSamples()
    {
        // The tests build on this mix: a.wav and c.wav belong to the factory domain and b.wav to
        // the user, and b.wav is the only Snare.
        return {{"a.wav", "Kick", "h1", "factory", 0.1, 0.2, 0.3, 0.4},
                {"b.wav", "Snare", "h2", "user", 0.5, 0.5, 0.5, 0.5},
                {"c.wav", "Kick", "h3", "factory", 0.9, 0.1, 0.0, 0.0}};
    }

    std::unique_ptr<DravelTest::cTestWindow> fWindow = makeGraphWindow();
};

TEST_F(SampleMapProcs, WrongCountsFailWithTheirTextBeforeTouchingAnything)
{
    // Where the text says "wrong argument count", the number has to fit, and several procs are
    // tried with too few and too many. Where it says "not enough", only a short list is tried,
    // because setGridSettings and loadSampleDatabase accept extra arguments in the tests below.
    const struct
    {
        const char* proc;
        LuaValueList args;
        const char* text;
    } kCases[] = {
        {"createSQLiteDomain", {"d"}, "wrong argument count when calling createSQLiteDomain"},
        {"createSQLiteDomain", {"d", "p", "x"}, "wrong argument count when calling createSQLiteDomain"},
        {"makeDomainBuffered", {}, "wrong argument count when calling makeDomainBuffered"},
        {"makeDomainBuffered", {"d", "x"}, "wrong argument count when calling makeDomainBuffered"},
        {"setCategoryColor", {"Kick"}, "not enough arguments to setCategoryColor"},
        {"setGridSettings", {10}, "not enough arguments to setGridSettings"},
        {"setSampleDatabaseColumns",
         {"k", "c", "h", "d", "f", "x", "y", "z"},
         "wrong argument count to setSampleDatabaseColumns"},
        {"getSampleSimilarityList",
         {1, 1, false, false, 0, 0, 0},
         "wrong argument count when calling getSampleSimilarityList"},
        {"loadSampleDatabase", {"d", "p"}, "not enough arguments to loadSampleDatabase"},
        {"setSampleDatabaseFilter", {"d", "p"}, "wrong argument count when calling setSampleDatabaseFilter"},
        {"setSampleDatabaseFilter", {"d", "p", "q", "x"}, "wrong argument count when calling setSampleDatabaseFilter"},
        {"setSpaceRect", {1, 2, 3}, "wrong argument count when calling setSpaceRect"},
        {"setSpaceRect", {1, 2, 3, 4, 5}, "wrong argument count when calling setSpaceRect"},
    };
    for (const auto& c : kCases) {
        // A new capture for each case keeps a line of an earlier one from satisfying the check.
        DravelTest::cTraceCapture trace;
        EXPECT_EQ(failure(*fWindow, c.proc, c.args), kSampleMapProcsConvention) << c.proc;
        EXPECT_FALSE(trace.linesContaining(c.text).empty()) << c.proc;
    }
    // No database connection was left out of the pool, and the grid below still has its initial
    // state.
    EXPECT_EQ(fGlobals->fPooledOut, 0);
    const cGridPointsState untouched = grid();
    EXPECT_EQ(untouched.fGridSteps, 0);
    EXPECT_FALSE(untouched.fSpaceRect);
}

TEST_F(SampleMapProcs, NumbersAreTruncatedAndSaturated)
{
    // Colours keep the low 32 bits of the 64-bit truncation; the later call for a category wins.
    const struct
    {
        double colour;
        // 1099511627781 is 2^40 + 5, so its low 32 bits are 5. -2.9 is cut to -2, which is
        // 0xFFFFFFFE as an unsigned value, and NaN is stored as 0.
        uint32_t stored;
    } kColours[] = {{4294967295.0, 0xFFFFFFFFu}, {2.9, 2u}, {1099511627781.0, 5u},
                    {-1.0, 0xFFFFFFFFu},         {NAN, 0u}, {-2.9, 0xFFFFFFFEu}};
    for (const auto& c : kColours) {
        // The first call stores 7, a value that no case expects, so a second call that had no
        // effect would be noticed.
        call(*fWindow, "setCategoryColor", {"Snare", 7.0});
        call(*fWindow, "setCategoryColor", {"Snare", c.colour});
        // The colours are set before the samples are loaded, and each case loads again before it
        // reads them.
        load(threeSamples());
        EXPECT_EQ((*fWindow->sampleDatabase().getColors())[1], c.stored) << c.colour;
    }

    // Fractions are cut off, 10.7 to 10 and 3.2 to 3, and the third argument has no effect.
    call(*fWindow, "setGridSettings", {10.7, 3.2, "ignored"});
    EXPECT_EQ(grid().fGridSteps, 10);
    EXPECT_EQ(grid().fMaxPointsPerCell, 3);
    // The largest step count allowed. It also becomes the value that the refused calls below must
    // leave in place.
    call(*fWindow, "setGridSettings", {4096, 1});
    EXPECT_EQ(grid().fGridSteps, 4096);
    // N x N + 1 cell starts overflow int32 from 46341 on; NaN would be 0.
    for (double steps : {0.0, 0.9, -1.0, 4097.0, 46341.0, 1099511627776.0, double(NAN), -double(INFINITY)}) {
        EXPECT_EQ(failure(*fWindow, "setGridSettings", {steps, 10}), "setGridSettings: grid steps must be 1 to 4096")
            << steps;
        // A refused call leaves the previous setting as it was.
        EXPECT_EQ(grid().fGridSteps, 4096) << steps;
    }

    DravelTest::cTraceCapture trace;
    // The trace flags are global, so their values are saved here and put back after the one call
    // that needs verbose output.
    const bool wasVerbose = gLogUtilsTraceVerbose, wasVerboseAudio = gLogUtilsTraceVerboseAudio;
    QIM::verboseTracing(true, false);
    call(*fWindow, "setSpaceRect", {10.9, 20.5, 300, 200});
    QIM::verboseTracing(wasVerbose, wasVerboseAudio);
    // The trace shows the numbers as the script gave them, while the stored rectangle below holds
    // them cut to whole pixels.
    EXPECT_EQ(trace.linesContaining("setSpaceRect: 10.900000 20.500000 300.000000 200.000000").size(), 1u);
    const sdRect r = grid().fSpaceRect.value();
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}), std::vector<int>({10, 20, 300, 200}));
    // NaN becomes 0, plus and minus 2^40 stop at the limits of int instead of wrapping round, and
    // -2.9 is cut towards zero to -2.
    call(*fWindow, "setSpaceRect", {double(NAN), 1099511627776.0, -1099511627776.0, -2.9});
    const sdRect s = grid().fSpaceRect.value();
    EXPECT_EQ(std::vector<int>({s.x, s.y, s.w, s.h}),
              std::vector<int>({0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), -2}));
}

TEST_F(SampleMapProcs, DomainFailuresOfTheGlobalsPassThrough)
{
    // The test globals have no back ends.
    EXPECT_EQ(failure(*fWindow, "createSQLiteDomain", {"maps", "Maps.db"}), "cFolderGlobals has no back ends: maps");
    // Errors derived from std::exception keep their own text on the way to the script, where the
    // count errors above arrive under the common text.
    EXPECT_EQ(failure(*fWindow, "makeDomainBuffered", {"maps"}), "No backend exists for domain: maps");
}

TEST_F(SampleMapProcs, CoordinatesAndSimilarityAnswerFromTheLastLoad)
{
    load(threeSamples());
    EXPECT_EQ(call(*fWindow, "getSampleCoordinates", {"b.wav"}), (LuaValueList{0.5, 0.5, 0.5, 0.5}));
    // No argument, a number in place of a name and an unknown name all give an empty result and no
    // error.
    for (const LuaValueList& args : {LuaValueList{}, LuaValueList{1.0}, LuaValueList{"none.wav"}})
        EXPECT_TRUE(call(*fWindow, "getSampleCoordinates", args).empty());

    // The last four arguments are the point to compare with, here the coordinates of a.wav. The
    // third and fourth switch the two restrictions.
    auto similar = [&](double count, bool useFilter, bool factoryOnly) {
        const LuaValueList results =
            call(*fWindow, "getSampleSimilarityList", {count, 10.0, useFilter, factoryOnly, 0.1, 0.2, 0.3, 0.4});
        EXPECT_EQ(results.size(), 1u);
        std::vector<std::string> names;
        double key = 1;
        for (const auto& [k, entry] : results.at(0).asTable()) {
            // The entries have to be numbered 1, 2, 3 without gaps, so that a script can walk them
            // as an array.
            EXPECT_EQ(k.asNumber(), key++);
            names.push_back(entry.asTable().at(LuaValue("name")).asString());
            EXPECT_GE(entry.asTable().at(LuaValue("distance")).asNumber(), 0.0);
        }
        return names;
    };
    // The nearest comes first. From a.wav's own coordinates the squared Euclidean distances are 0
    // for a.wav, 0.30 for b.wav and 0.90 for c.wav, which matches this order.
    EXPECT_EQ(similar(3, false, false), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    // b.wav drops out because its domain is "user".
    EXPECT_EQ(similar(3, false, true), (std::vector<std::string>{"a.wav", "c.wav"}));
    EXPECT_TRUE(similar(3, true, false).empty()) << "nothing is selected before a filter update";
    // A count of zero still gives one table, with nothing in it.
    EXPECT_TRUE(similar(0, false, false).empty());
    // The map refuses a negative count with the standard library's length error.
    EXPECT_EQ(failure(*fWindow, "getSampleSimilarityList", {-5, 10.0, false, false, 0, 0, 0, 0}), "vector::reserve");
}

TEST_F(SampleMapProcs, LoadAndFilterCountAndRebuildTheDrawnPoints)
{
    std::vector<DravelTest::SampleMapRow> rows;
    // The twelve samples lie on one line, with x from 0 to 11/12 in steps of 1/12 and y fixed at
    // 0.5.
    for (int k = 0; k < 12; ++k)
        rows.push_back(
            {"s" + std::to_string(k) + ".wav", "Kick", "h" + std::to_string(k), "user", k / 12.0, 0.5, 0, 0});
    // The globals resolve only paths inside their domain folders.
    const DravelTest::cSampleMapFixture database(rows);
    std::filesystem::create_directories(fGlobals->domainFolder("maps"));
    std::filesystem::copy_file(database.path, fGlobals->domainFolder("maps") / "Samples.db",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string path = "Samples.db";
    // Both procs answer with one table of the same two counts, so one helper reads either result,
    // samples first and filtered second.
    auto counts = [](const LuaValueList& results) {
        EXPECT_EQ(results.size(), 1u);
        const LuaValueMap& table = results.at(0).asTable();
        return std::pair(table.at(LuaValue("sampleCount")).asNumber(), table.at(LuaValue("filterCount")).asNumber());
    };
    call(*fWindow, "setSampleDatabaseColumns",
         {"key", "category", "hash", "domain", "factory", "cx", "cy", "cz", "cw"});
    // The limit of 100 points per cell is above the twelve rows, so it can't cause a point to be
    // left out below.
    call(*fWindow, "setGridSettings", {4, 100});
    call(*fWindow, "setSpaceRect", {0, 0, 64, 64});
    // The load counts its twelve samples, but nothing is selected until a filter has run. The
    // fourth argument is accepted without effect.
    EXPECT_EQ(counts(call(*fWindow, "loadSampleDatabase", {"maps", path, DravelTest::kSampleMapLoadQuery, "extra"})),
              std::pair(12.0, 0.0));
    EXPECT_TRUE(grid().fPoints.empty()) << "a load draws nothing new";

    // The alphas a full paint draws.
    auto alphas = [&] {
        // Painting works on the snapshot, so the grid of the window is not changed by looking at
        // it.
        cGridPointsState copy = grid();
        std::vector<int> drawn;
        copy.paintCells(sdRect{0, 0, 64, 64}, 0, 0, 64, 64, 64, 64,
                        [&](float, float, const cGridPointsState::Point&, uint8_t alpha) { drawn.push_back(alpha); });
        return drawn;
    };
    EXPECT_EQ(counts(call(*fWindow, "setSampleDatabaseFilter", {"maps", path, DravelTest::kSampleMapFilterQuery})),
              std::pair(12.0, 12.0));
    // Every sample passes the filter, so all twelve are drawn at full strength.
    EXPECT_EQ(alphas(), std::vector<int>(12, 255));
    // The first and last points belong to samples 0 and 11 in either order, which add up to 11.
    EXPECT_EQ(grid().fPoints[0].sampleIndex + grid().fPoints[11].sampleIndex, 11u);
    // WHERE 0 is false for each row, so the filter count drops to 0 while the sample count stays
    // at 12.
    EXPECT_EQ(
        counts(call(*fWindow, "setSampleDatabaseFilter", {"maps", path, "SELECT path AS key FROM samples WHERE 0"})),
        std::pair(12.0, 0.0));
    EXPECT_EQ(alphas(), std::vector<int>(12, 25)) << "a filter selecting nothing draws every point dim";

    // Failing loads give their connection back; the map's failure passes through.
    EXPECT_EQ(failure(*fWindow, "loadSampleDatabase", {"maps", path, "SELECT path FROM samples"}),
              kSampleMapProcsConvention);
    // The wording of the error for a missing database is left open. Only the fact that the call
    // fails is checked.
    EXPECT_NE(failure(*fWindow, "loadSampleDatabase", {"maps", path + ".missing", DravelTest::kSampleMapLoadQuery}),
              "no error");
    // The successful calls and the failing ones have all returned their connections to the pool.
    EXPECT_EQ(fGlobals->fPooledOut, 0);
}

TEST(SampleMapRebuild, MismatchedCountLeavesNothingToDrawOrPick)
{
    cGridPointsState grid;
    grid.initialize(4, 10);
    grid.fSpaceRect = sdRect{0, 0, 64, 64};
    const std::vector<glm::vec4> coordinates = {{0.1f, 0.1f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.9f, 0.9f, 0, 0}};
    // The three lists run in parallel, one entry per point, so their lengths have to agree.
    fillSampleMapPoints(grid, coordinates, {1, 2, 3}, {true, true, true});
    // The points are filled in, prepared and then drawn, and only after that is the grid asked for
    // the nearest one.
    grid.setupForDrawing();
    sdBitmap target;
    target.Create(64, 64, 1);
    grid.draw(target, sdRect{0, 0, 64, 64}, 0, 0, 64, 64, 2, 64, 64);
    // This shows that picking works on a good fill, so the kNoPoint results at the end mean that
    // the points were removed.
    ASSERT_EQ(grid.getNearestStatePoint(0.5f, 0.5f, 0.5f), 1u);

    // Two entries against three coordinates: the call throws and also empties the points, so no
    // half-matched set stays behind.
    EXPECT_THROW(fillSampleMapPoints(grid, coordinates, {1, 2}, {true, true, true}), std::runtime_error);
    EXPECT_TRUE(grid.fPoints.empty());
    // Drawing goes straight on after the failure, without a new setup, and has to cope with the
    // empty grid.
    grid.draw(target, sdRect{0, 0, 64, 64}, 0, 0, 64, 64, 2, 64, 64);
    // The exact places of the three former points are asked for, where a leftover from the first
    // drawing would be hit first.
    for (const glm::vec2 at : {glm::vec2(0.1f, 0.1f), glm::vec2(0.5f, 0.5f), glm::vec2(0.9f, 0.9f)})
        EXPECT_EQ(grid.getNearestStatePoint(at.x, at.y, 0.0f), cGridPointsState::kNoPoint);
}

} // namespace
