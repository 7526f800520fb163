// Bus layouts: channel texts, the layout file and which file wins, and when a load is kept or tried again.

#include "platform/audio/api/ChannelText.h"
#include "platform/audio/api/cBusLayout.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/platform/audio/api/BusLayoutFixture.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using BusLayouts = DravelTest::cBusLayoutFixture;

// Name of the general layout file. Most tests write just this one, so it is read although no
// standalone file exists.
constexpr const char* kLayoutFile = "BusesLayout.lua";
// When this file exists beside the general one, it is the one that gets loaded.
constexpr const char* kStandaloneFile = "BusesLayoutStandalone.lua";

// A file with one layout whose only input bus has the given channel text.
std::string oneBusFile(const std::string& channelText)
{
    // The single bus is active, cannot be disabled and stands beside an empty output list, so
    // fTotalInputChannels equals the maximum read from channelText. The text goes between single
    // quotes unescaped, so it must hold no quote, backslash or line break.
    return "return { { ['in'] = { { 'Main', '" + channelText + "', true, false } }, out = {} } }";
}

struct cChannelCase
{
    const char* text;
    int32_t min;
    int32_t max;
};

TEST_F(BusLayouts, ChannelTextsGiveTheirCounts)
{
    // The fixed words map to fixed counts. Otherwise the first digits-hyphen-digits run anywhere
    // in the text counts: "x3-4-5" gives 3 and 4, and in "a1b22-333c" the 1 is passed over because
    // no hyphen follows it. Leading zeros stay decimal, the first hyphen of "-5-6" is no minus
    // sign, and "12-3" keeps its order although the minimum is then above the maximum.
    const cChannelCase cases[] = {
        {"stereo", 2, 2}, {"mono", 1, 1},          {"any", 1, 2},      {"1-8", 1, 8},  {"up to 2-16 channels", 2, 16},
        {"x3-4-5", 3, 4}, {"a1b22-333c", 22, 333}, {"007-010", 7, 10}, {"-5-6", 5, 6}, {"12-3 and 4-5", 12, 3},
    };
    for (const cChannelCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A successful load is kept, so without this reset the second text would still be answered
        // with the layouts of the first.
        resetBusLayoutsForTesting();
        fGlobals->writeApp(kLayoutFile, oneBusFile(c.text));
        // The returned pointer is a temporary, so this reference relies on the layout cache to
        // keep the layouts alive until the next reset.
        const cBusLayout::cChannelLayout& bus = getBusLayouts()->at(0).fInputs.at(0);
        EXPECT_EQ(c.min, bus.fMinChannels);
        EXPECT_EQ(c.max, bus.fMaxChannels);
    }
}

TEST_F(BusLayouts, ChannelTextsOfNoKnownFormAreRefusedByName)
{
    // The words are case-sensitive and must be the whole text, and a range needs digits directly
    // on both sides of its hyphen. The last two texts have that form but a number too large for
    // int32_t: 2147483648 is one past the maximum.
    for (const char* text :
         {"Stereo", "MONO", "", " stereo", "2-", "-8", "2 - 8", "two-eight", "99999999999-2", "1-2147483648"}) {
        SCOPED_TRACE(text);
        resetBusLayoutsForTesting();
        fGlobals->writeApp(kLayoutFile, oneBusFile(text));
        try {
            getBusLayouts();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The message repeats the text as written between double quotes, so an empty text
            // shows as a pair of quotes.
            EXPECT_EQ("BusLayouts specification: unknown channel text \"" + std::string(text) + "\"", e.what());
        }
        // A start value that no text yields shows that a refused text leaves both outputs
        // untouched instead of half filled.
        int32_t min = -7;
        int32_t max = -7;
        EXPECT_FALSE(readChannelText(text, min, max));
        EXPECT_EQ(-7, min);
        EXPECT_EQ(-7, max);
    }
}

TEST_F(BusLayouts, BusesAndTotalsFollowTheFile)
{
    fGlobals->writeApp(kLayoutFile, R"(
        return {
            { ['in'] = { { 'Main', 'stereo', true, false }, { 'Side', 'mono', false, true } },
              out = { { 'Out', '1-8', true, true } }, ignored = 5 },
            { ['in'] = { { 'A', '4-4', true, false } }, out = { { 'B', 'stereo', true, false } } },
            { ['in'] = { { 'C', 'stereo', true, false } }, out = { { 'D', '1-6', true, false }, [5] = 'x' } },
        })");
    // The stray [5] = 'x' of the last output list is a bus that is not a table.
    EXPECT_THROW(getBusLayouts(), Diluculum::LuaTypeError);

    resetBusLayoutsForTesting();
    // The same file without the stray entry. Extra values inside a bus ('extra' in fifth place)
    // and unknown keys of a layout (ignored) are passed over, whereas an extra entry in a bus list
    // counts as a bus and must be a table.
    fGlobals->writeApp(kLayoutFile, R"(
        return {
            { ['in'] = { { 'Main', 'stereo', true, false }, { 'Side', 'mono', false, true, 'extra' } },
              out = { { 'Out', '1-8', true, true } }, ignored = 5 },
            { ['in'] = { { 'A', '4-4', true, false } }, out = { { 'B', 'stereo', true, false } } },
            { ['in'] = { { 'C', 'stereo', true, false } }, out = { { 'D', '1-6', true, false } } },
        })");
    const pBusLayouts layouts = getBusLayouts();
    ASSERT_EQ(3u, layouts->size());
    const cBusLayout& first = layouts->at(0);
    ASSERT_EQ(2u, first.fInputs.size());
    EXPECT_EQ("Main", first.fInputs[0].fBusName);
    EXPECT_TRUE(first.fInputs[0].fActiveByDefault);
    EXPECT_FALSE(first.fInputs[0].fCanBeDisabled);
    EXPECT_EQ("Side", first.fInputs[1].fBusName);
    EXPECT_FALSE(first.fInputs[1].fActiveByDefault);
    EXPECT_TRUE(first.fInputs[1].fCanBeDisabled);
    // Totals add up the maxima of the buses: stereo 2 plus mono 1 gives 3 inputs, and '1-8' alone
    // gives 8 outputs. Buses that are inactive by default, like Side, count too.
    EXPECT_EQ(3, first.fTotalInputChannels);
    EXPECT_EQ(8, first.fTotalOutputChannels);

    // Inputs 3, 4, 2 and outputs 8, 2, 6: the largest of each, from different layouts.
    const cBusTotals totals = getLargestBusTotals(*layouts);
    EXPECT_EQ(4, totals.fInputs);
    EXPECT_EQ(8, totals.fOutputs);
    // A list without layouts has totals of 0 instead of being an error.
    EXPECT_EQ(0, getLargestBusTotals({}).fInputs);
    EXPECT_EQ(0, getLargestBusTotals({}).fOutputs);
}

TEST_F(BusLayouts, AnEmptyLayoutTableLoadsAsNoLayouts)
{
    fGlobals->writeApp(kLayoutFile, "return {}");
    // An empty table is a valid answer with nothing in it, unlike a file that returns no value,
    // which is refused as empty.
    EXPECT_TRUE(getBusLayouts()->empty());
}

TEST_F(BusLayouts, TheStandaloneFileWinsAndTheOtherIsNeverRead)
{
    fGlobals->writeApp(kLayoutFile, oneBusFile("mono"));
    fGlobals->writeApp(kStandaloneFile, oneBusFile("1-8"));
    // The 8 can come only from the standalone file's '1-8', since the mono file would give 1.
    EXPECT_EQ(8, getBusLayouts()->at(0).fTotalInputChannels);
    EXPECT_EQ(1, fGlobals->reads(kStandaloneFile));
    // The count covers calls of getTextResource, so this says that the text of the general file
    // was not fetched at all.
    EXPECT_EQ(0, fGlobals->reads(kLayoutFile));
}

TEST_F(BusLayouts, ASuccessIsKeptAndNeverReadAgain)
{
    fGlobals->writeApp(kLayoutFile, oneBusFile("mono"));
    const pBusLayouts first = getBusLayouts();
    fGlobals->writeApp(kLayoutFile, oneBusFile("stereo"));
    const pBusLayouts second = getBusLayouts();
    // The second call hands back the very object of the first, so its single channel is that of
    // the mono file. Reading the rewritten file would have given 2.
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, second->at(0).fTotalInputChannels);
    EXPECT_EQ(1, fGlobals->reads(kLayoutFile));
}

// Each bad file fails with its own error, caches nothing, and a mended file is read on the next call.
struct cBadFileCase
{
    const char* name;
    const char* text;
    const char* message; // exact, or nullptr where the Lua kit's text is checked by the type alone
};

TEST_F(BusLayouts, BadFilesFailAndAreReadAgainOnTheNextCall)
{
    // The text with which libc++'s std::map::at throws std::out_of_range. Other standard libraries
    // word it differently, so this constant goes with the library the tests are built against.
    const char* kMissingKey = "map::at:  key not found";
    const cBadFileCase cases[] = {
        {"no return value", "local x = 1", "BusLayouts specification is empty"},
        {"missing in", "return { { out = {} } }", kMissingKey},
        {"missing out", "return { { ['in'] = {} } }", kMissingKey},
        {"missing name", "return { { ['in'] = { { [2] = 'mono', [3] = true, [4] = true } }, out = {} } }", kMissingKey},
        {"missing channels", "return { { ['in'] = { { 'A', [3] = true, [4] = true } }, out = {} } }", kMissingKey},
        {"missing active", "return { { ['in'] = { { 'A', 'mono', [4] = true } }, out = {} } }", kMissingKey},
        {"missing disable", "return { { ['in'] = {}, out = { { 'A', 'mono', true } } } }", kMissingKey},
        {"first value not a table", "return 5", nullptr},
        {"layout not a table", "return { 'stereo' }", nullptr},
        {"bus list not a table", "return { { ['in'] = 'stereo', out = {} } }", nullptr},
        {"name not a string", "return { { ['in'] = { { 7, 'mono', true, true } }, out = {} } }", nullptr},
        {"flag not a boolean", "return { { ['in'] = { { 'A', 'mono', 1, true } }, out = {} } }", nullptr},
        {"syntax error", "return {", nullptr},
        {"run-time error", "error('broken layout')", nullptr},
    };
    for (const cBadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetBusLayoutsForTesting();
        // The read counts live in fGlobals, which lasts for the whole test while the reset clears
        // just the layout cache. They therefore grow from case to case, and each case measures
        // from its own start.
        const int readsBefore = fGlobals->reads(kLayoutFile);
        fGlobals->writeApp(kLayoutFile, c.text);
        try {
            getBusLayouts();
            ADD_FAILURE() << "no exception";
        } catch (const Diluculum::LuaError& e) {
            // Handlers are tried in order, so the Lua kit's errors end here and not in the general
            // handler below. A case that states an exact message must not arrive here.
            EXPECT_EQ(nullptr, c.message) << e.what();
        } catch (const std::exception& e) {
            // This has to be an ASSERT: the next line builds a std::string from the message, which
            // must not be done with a null pointer.
            ASSERT_NE(nullptr, c.message) << e.what();
            EXPECT_EQ(std::string(c.message), e.what());
            if (std::string(c.message) == kMissingKey) {
                EXPECT_NE(nullptr, dynamic_cast<const std::out_of_range*>(&e));
            }
        }
        // There is no reset between the bad file and the mended one, so the next call succeeds
        // only if the failure left nothing behind in the cache.
        fGlobals->writeApp(kLayoutFile, oneBusFile("any"));
        EXPECT_EQ(2, getBusLayouts()->at(0).fTotalInputChannels);
        // One read for the bad file and one for the mended one. A remembered failure would stop at
        // one, and a retry inside a single call would go beyond two.
        EXPECT_EQ(readsBefore + 2, fGlobals->reads(kLayoutFile));
    }
}

TEST_F(BusLayouts, NoFileIsReportedAndRetried)
{
    try {
        getBusLayouts();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Could not find BusLayouts specification file!", e.what());
    }
    // Again no reset: a failed search for the file must not be remembered either.
    fGlobals->writeApp(kLayoutFile, oneBusFile("stereo"));
    EXPECT_EQ(2, getBusLayouts()->at(0).fTotalInputChannels);
}

TEST_F(BusLayouts, LayoutFilesRunWithoutTheStandardLibraries)
{
    const std::string fullPath = fGlobals->getFullPath("app", kLayoutFile, false);
    // Each line uses a global that the standard libraries would supply. Without them the name is
    // nil, and indexing or calling it is a run-time error. With them, os.exit(3) would end the
    // whole test process.
    for (const char* call : {"os.exit(3)", "io.open('/etc/passwd')", "require('os')", "print('x')"}) {
        SCOPED_TRACE(call);
        resetBusLayoutsForTesting();
        // The closing "return {}" makes the rest of the file a valid layout file, so a failure can
        // come from the call alone.
        fGlobals->writeApp(kLayoutFile, std::string(call) + "\nreturn {}");
        try {
            getBusLayouts();
            ADD_FAILURE() << "no exception";
        } catch (const Diluculum::LuaRunTimeError& e) {
            // The chunk is named by the file's full path (Lua shortens long names), not by its code.
            EXPECT_EQ(0u, std::string(e.what()).find("[string \"" + fullPath.substr(0, 20))) << e.what();
            // Lua's wording for using a missing global. It shows that the name itself was absent,
            // not that a function ran and failed.
            EXPECT_NE(std::string::npos, std::string(e.what()).find("(a nil value)")) << e.what();
        }
    }
}

} // namespace
