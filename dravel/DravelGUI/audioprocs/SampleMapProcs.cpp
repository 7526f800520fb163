/*
 * Connects scripts to the window's sample map and its point grid. A call's arguments are counted,
 * converted and then handed to the globals for domains and pooled databases, to the sample
 * database for loads, filters and searches, or to the grid inside withGridPoints. Columns are set
 * before a load that relies on them, and a filter update then carries the map's coordinates,
 * colours and selection into the grid. Load and filter both answer with the same table of counts.
 */
#include "dravel/DravelGUI/audioprocs/SampleMapProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

// The procs' own argument count, without the selector in element 0.
size_t sampleMapArgumentCount(const LuaValueList& args)
{
    // The test for an empty list keeps the unsigned subtraction from wrapping: 0 - 1 would be the
    // largest size_t, and every minimum check would pass.
    return args.empty() ? 0 : args.size() - 1;
}

// With a selector and two values the list has size 3 and counts as 2. An exact check for 2 passes
// and one for 1 fails, while a minimum check accepts both.
bool sampleMapCountFits(const LuaValueList& args, size_t count, bool exactly)
{
    const size_t given = sampleMapArgumentCount(args);
    return exactly ? given == count : given >= count;
}

int32_t sampleMapInt(const LuaValueList& args, size_t k)
{
    return Diluculum::truncateToInt(procArgument(args, k).asNumber());
}

// The counts become doubles because they travel as Lua numbers.
LuaValueMap sampleMapCounts(const cSampleDatabase& map)
{
    return LuaValueMap{{LuaValue("sampleCount"), LuaValue(double(map.getSampleCount()))},
                       {LuaValue("filterCount"), LuaValue(double(map.getFilterCount()))}};
}

} // namespace

// Count failures are thrown as plain texts before any state is touched: the caller sees the convention's generic
// error, the log the text.

void procCreateSQLiteDomain(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 2, true))
        QIM_THROW("wrong argument count when calling createSQLiteDomain");
    getDravelGlobals()->addSQLiteDomain(procStringArgument(args, 1).c_str(), procStringArgument(args, 2).c_str());
}

void procMakeDomainBuffered(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 1, true))
        QIM_THROW("wrong argument count when calling makeDomainBuffered");
    getDravelGlobals()->addWriteBufferToDomain(procStringArgument(args, 1).c_str());
}

void procSetCategoryColor(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 2, false))
        QIM_THROW("not enough arguments to setCategoryColor");
    // Only the low 32 bits of the number are kept, so a script may pass a colour as a signed value
    // too: -1 arrives as 0xFFFFFFFF.
    const auto colour = uint32_t(uint64_t(Diluculum::truncateToInteger(procArgument(args, 2).asNumber())));
    window.sampleDatabase().setCategoryColor(procStringArgument(args, 1), colour);
}

void procSetGridSettings(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 2, false))
        QIM_THROW("not enough arguments to setGridSettings");
    // Both numbers are converted and the range is checked before the point-map lock is taken, so a
    // refused call leaves the grid unchanged. The largest size, 4096, needs 4096 * 4096 + 1 =
    // 16777217 cell starts.
    const int32_t steps = sampleMapInt(args, 1);
    const int32_t perCell = sampleMapInt(args, 2);
    // N x N + 1 cell starts must stay within int32.
    if (steps < 1 || steps > 4096)
        QIM_THROW(std::runtime_error("setGridSettings: grid steps must be 1 to 4096"));
    window.withGridPoints([&](cGridPointsState& grid) { grid.initialize(steps, perCell); });
}

void procSetSampleDatabaseColumns(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 9, true))
        QIM_THROW("wrong argument count to setSampleDatabaseColumns");
    std::vector<std::string> coordinates;
    // Arguments 6 to 9 are the four coordinate columns and keep their order. Argument 5, the
    // factory domain, is set separately below.
    for (size_t k = 6; k <= 9; ++k)
        coordinates.push_back(procStringArgument(args, k));
    cSampleDatabase& map = window.sampleDatabase();
    map.setColumnNames(procStringArgument(args, 1), procStringArgument(args, 2), procStringArgument(args, 3),
                       procStringArgument(args, 4), std::move(coordinates));
    map.setFactoryDomain(procStringArgument(args, 5));
}

void procLoadSampleDatabase(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    if (!sampleMapCountFits(args, 3, false))
        QIM_THROW("not enough arguments to loadSampleDatabase");
    // The pooled connection is held by this local until the proc returns, so it outlasts the load
    // that reads through it.
    const tPooledDatabase database =
        getDravelGlobals()->acquirePooledDatabase(procStringArgument(args, 1), procStringArgument(args, 2));
    cSampleDatabase& map = window.sampleDatabase();
    map.setAllSamples(*database, procStringArgument(args, 3));
    results.push_back(sampleMapCounts(map));
}

void fillSampleMapPoints(cGridPointsState& grid, const std::vector<glm::vec4>& coordinates,
                         const std::vector<uint32_t>& colours, const std::vector<bool>& selected)
{
    // The old points go first, so that a mismatch cannot leave them on display beside a map that
    // has already changed.
    grid.clearPoints();
    if (coordinates.size() != colours.size()) {
        // The tables of the previous points must not be walked over the emptied list.
        grid.setupForDrawing();
        QIM_THROW("mismatched count");
    }
    for (size_t i = 0; i < coordinates.size(); ++i) {
        // A selection list shorter than the coordinates counts as unselected for the rest. With
        // three points and a list holding one true, the last argument is 1.0 for point 0 and 0.1
        // for points 1 and 2.
        const bool chosen = i < selected.size() && selected[i];
        // The sample's index goes in with the point, so a point can be traced back to its entry in
        // the map's lists.
        grid.addPoint(colours[i], uint32_t(i), coordinates[i].x, coordinates[i].y, chosen ? 1.0f : 0.1f);
    }
}

void procSetSampleDatabaseFilter(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    if (!sampleMapCountFits(args, 3, true))
        QIM_THROW("wrong argument count when calling setSampleDatabaseFilter");
    const tPooledDatabase database =
        getDravelGlobals()->acquirePooledDatabase(procStringArgument(args, 1), procStringArgument(args, 2));
    cSampleDatabase& map = window.sampleDatabase();
    // The filter update takes the map exclusively: it runs before the point-map lock, which pickers hold while
    // they read the map.
    map.setFiltered(*database, procStringArgument(args, 3));
    // The inner block ends the three views, and with them the shared hold on the map, before the
    // drawing tables are built. Once the first view is held the map cannot be changed, so the
    // lists read together belong to one state. When the fill throws, setupForDrawing below is
    // skipped, which is why the fill calls it itself in that case.
    window.withGridPoints([&](cGridPointsState& grid) {
        {
            const cSampleDatabase::tView<glm::vec4> coordinates = map.getCoordinates();
            const cSampleDatabase::tView<uint32_t> colours = map.getColors();
            const cSampleDatabase::tView<bool> selected = map.getFilteredSamples();
            fillSampleMapPoints(grid, *coordinates, *colours, *selected);
        }
        grid.setupForDrawing();
    });
    results.push_back(sampleMapCounts(map));
}

void procGetSampleSimilarityList(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    QIMMicroprofileScope scope("draw", "procGetSampleSimilarityList");
    if (!sampleMapCountFits(args, 8, true))
        QIM_THROW("wrong argument count when calling getSampleSimilarityList");
    // The arguments are the result count, the radius, the two switches and then the four
    // coordinates of the search point in elements 5 to 8. They are all converted before the map is
    // locked.
    const int32_t count = sampleMapInt(args, 1);
    const auto radius = float(procArgument(args, 2).asNumber());
    const bool useFilter = procArgument(args, 3).asBoolean();
    const bool factoryOnly = procArgument(args, 4).asBoolean();
    glm::vec4 point;
    for (int k = 0; k < 4; ++k)
        point[k] = float(procArgument(args, size_t(5 + k)).asNumber());
    const cSampleDatabase& map = window.sampleDatabase();
    const cSampleDatabase::tView<bool> filtered = map.getFilteredSamples();
    const cSampleDatabase::tView<bool> factory = map.getFactorySamples();
    // The views hold the map's lock shared, so the selections cannot change under the search.
    const auto accepts = [&](uint32_t i) {
        // A switch that is off lets every sample through its half of the test. A switch that is on
        // needs a true entry, and an index past the end of its list is refused rather than read.
        // With both on, a sample must be in the filter and in the factory set.
        return (!useFilter || (i < filtered->size() && (*filtered)[i])) &&
               (!factoryOnly || (i < factory->size() && (*factory)[i]));
    };
    LuaValueMap table;
    // Keys run 1, 2, 3 in the order the search returns its hits, so Lua sees an ordinary list.
    // Without hits the script still gets an empty table.
    double key = 1;
    for (const auto& [name, distance] : map.getSimilarityList(count, point, radius, accepts))
        table[LuaValue(key++)] =
            LuaValueMap{{LuaValue("name"), LuaValue(name)}, {LuaValue("distance"), LuaValue(double(distance))}};
    results.push_back(table);
}

// Answers with four numbers or with nothing. Unlike the other procs here, a missing or non-string
// key throws no error and looks to the script like a key the map does not hold.
void procGetSampleCoordinates(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    if (!hasProcArgument(args, 1) || args[1].type() != LUA_TSTRING)
        return;
    // The optional is empty for a key that is not found, and the loop is then skipped as a whole.
    if (const boost::optional<glm::vec4> found = window.sampleDatabase().getSampleCoordinates(args[1].asString()))
        for (int k = 0; k < 4; ++k)
            results.push_back(double((*found)[k]));
}

void procSetSpaceRect(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    if (!sampleMapCountFits(args, 4, true))
        QIM_THROW("wrong argument count when calling setSpaceRect");
    double v[4];
    // All four numbers are read before the grid is touched, so a bad one cannot leave a rectangle
    // half set.
    for (size_t k = 0; k < 4; ++k)
        v[k] = procArgument(args, k + 1).asNumber();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "setSpaceRect: %f %f %f %f", v[0], v[1], v[2], v[3]);
    int32_t r[4];
    // Each number passes through float before it becomes an integer, which rounds it to float
    // precision first: 16777217 is converted as 16777216, and 2.9999999999 as 3.
    for (size_t k = 0; k < 4; ++k)
        r[k] = Diluculum::truncateToInt(double(float(v[k])));
    window.withGridPoints([&](cGridPointsState& grid) { grid.fSpaceRect = sdRect{r[0], r[1], r[2], r[3]}; });
}

void registerSampleMapProcs()
{
    registerProcProvider("createSQLiteDomain", &procCreateSQLiteDomain);
    registerProcProvider("makeDomainBuffered", &procMakeDomainBuffered);
    registerProcProvider("setCategoryColor", &procSetCategoryColor);
    registerProcProvider("setGridSettings", &procSetGridSettings);
    registerProcProvider("setSampleDatabaseColumns", &procSetSampleDatabaseColumns);
    registerProcProvider("loadSampleDatabase", &procLoadSampleDatabase);
    registerProcProvider("setSampleDatabaseFilter", &procSetSampleDatabaseFilter);
    registerProcProvider("getSampleSimilarityList", &procGetSampleSimilarityList);
    registerProcProvider("getSampleCoordinates", &procGetSampleCoordinates);
    registerProcProvider("setSpaceRect", &procSetSpaceRect);
}
