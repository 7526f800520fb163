// "doBeatsDBQuery", "getBeatVariants" and "getBeatMainVariant" through a window: the settings the search creates,
// the rows it lists per group, the variant lists and the main variant, each text evaluated by Lua as the scripts
// evaluate it.

#include "dravel/DravelGUI/audioprocs/BeatTypeNames.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelMIDI/cDBQueryBeats.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using tBeatsRows = std::vector<std::vector<std::string>>;

// The rows a list text gives when Lua 5.1 evaluates it; a text that is no table of string rows fails the test.
tBeatsRows evaluateBeatsRows(const std::string& text)
{
    // The state is opened without Lua's standard libraries, so a list text that broke out of its
    // quotes would find no os.exit to call.
    Diluculum::LuaState lua(false);
    // A list text is a bare table expression. The "return " in front makes it a chunk whose one
    // result is the table.
    const LuaValueList results = lua.doString("return " + text);
    tBeatsRows rows;
    EXPECT_EQ(results.size(), 1u);
    if (results.size() != 1)
        return rows;
    const Diluculum::LuaValueMap& table = results[0].asTable();
    for (size_t k = 1; k <= table.size(); ++k) {
        // Rows and fields must be numbered from 1 without a gap, since at() throws for a missing
        // key. asString() throws for a value that is not a string, so an unquoted number in a row
        // fails too.
        const Diluculum::LuaValueMap& row = table.at(LuaValue(static_cast<double>(k))).asTable();
        rows.emplace_back();
        for (size_t f = 1; f <= row.size(); ++f)
            rows.back().push_back(row.at(LuaValue(static_cast<double>(f))).asString());
    }
    return rows;
}

// The file name is made from group and variant. Swing, the types, the velocity masks and
// IsMainVariant keep the row's defaults until a test sets them.
cDBRowBeats queryBeat(const std::string& group, const std::string& variant, const std::string& category, float tempo,
                      const std::string& product = "")
{
    cDBRowBeats beat;
    beat.FileName = group + "_" + variant + ".mid";
    beat.Group = group;
    beat.Variant = variant;
    beat.Library = "Lib";
    beat.ProductId = product;
    beat.Category = category;
    beat.TimeSign = "4/4";
    beat.Tempo = tempo;
    beat.IsBeat = true;
    return beat;
}

// The helpers write search settings into the store, call a proc, and evaluate the text the proc
// leaves there. The table itself is reached directly through fTable, which refers into the window
// and so must be declared after it.
class BeatsQuery : public cAudioProcsTest
{
protected:
    BeatsQuery() : fWindow(makeWindow()), fTable(cAudioProcsState::of(*fWindow).fBeatsTable) {}

    void setNumber(const std::string& name, float value)
    {
        int id = fStore->nameToId(name.c_str());
        // Creates the setting as a number (type 0) when no query has made it yet, so tests can set
        // values before the first search.
        if (id == -1)
            id = fStore->create(name.c_str(), 0);
        fStore->setFloat(id, value);
    }
    // Beats of every library, category and time signature, at any tempo.
    void wantEveryBeat(const std::string& prefix = "")
    {
        setText((prefix + "Wanted_Library").c_str(), "All");
        setText((prefix + "Wanted_Category").c_str(), "All");
        setText((prefix + "Wanted_TimeSign").c_str(), "All");
        // Needed because the setting is created as 0, and a search that wants neither beats nor
        // fills lists nothing here.
        setNumber(prefix + "Wanted_Beats", 1);
        setNumber(prefix + "Wanted_NearHostTempo", 0);
    }
    tBeatsRows query(const std::string& prefix = "")
    {
        // The proc's answer is read from the "List_Entries" setting under the same prefix, not
        // from a return value.
        call(*fWindow, "doBeatsDBQuery", {prefix});
        return evaluateBeatsRows(text((prefix + "List_Entries").c_str()));
    }
    // The prefix "V_" keeps the variant list apart from the search settings, which mostly use the
    // bare names in these tests.
    tBeatsRows variants(int index, const std::string& prefix = "V_")
    {
        call(*fWindow, "getBeatVariants", {prefix, static_cast<double>(index)});
        return evaluateBeatsRows(text((prefix + "ListVariants_Entries").c_str()));
    }
    int mainVariant(double index)
    {
        const LuaValueList results = call(*fWindow, "getBeatMainVariant", {index});
        EXPECT_EQ(results.size(), 1u);
        // -2 stands for a call without a result, as -1 is a real answer of the proc.
        return results.empty() ? -2 : static_cast<int>(results[0].asNumber());
    }

    std::unique_ptr<cTestWindow> fWindow;
    cDBTableBeats& fTable;
};

TEST_F(BeatsQuery, FirstRunCreatesEverySettingWithItsDefaultAndFindsNothing)
{
    struct cSetting
    {
        // The name without its prefix. isText selects the expected store type, 1 for a text and 0
        // for a number, and value is compared for numbers alone.
        const char* name;
        bool isText;
        float value;
    };
    const cSetting settings[] = {
        {"kWeightTempo", false, 0.5f},
        {"kWeightStraight", false, 0.5f},
        {"kWeightSwing", false, 0.5f},
        {"kWeightIntensity", false, 0.5f},
        {"kWeightComplexity", false, 0.5f},
        {"kWeightHH", false, 8},
        {"kWeightSN", false, 12},
        {"kWeightKK", false, 12},
        {"kManyResults", false, 25},
        {"kTooFewResults", false, 8},
        {"Wanted_NearHostTempo", false, 15},
        {"kMaxFromSameGroupWithManyResults", false, 3},
        {"Wanted_Library", true, 0},
        {"Wanted_Category", true, 0},
        {"Wanted_TimeSign", true, 0},
        {"Wanted_Beats", false, 0},
        {"Wanted_Fills", false, 0},
        {"Wanted_GridEnable", false, 0},
        {"Wanted_GridHHType", true, 0},
        {"Wanted_GridHHVel", false, 0},
        {"Wanted_GridHHEnable", false, 0},
        {"Wanted_GridSNType", true, 0},
        {"Wanted_GridSNVel", false, 0},
        {"Wanted_GridSNEnable", false, 0},
        {"Wanted_GridKKVel", false, 0},
        {"Wanted_GridKKEnable", false, 0},
        {"Wanted_ComplexityEnable", false, 0},
        {"Wanted_ComplexityAmount", false, 0.5f},
        {"Wanted_IntensityEnable", false, 0},
        {"Wanted_IntensityAmount", false, 0.5f},
        {"Wanted_Swing", true, 0},
        {"Wanted_Text", true, 0},
    };
    fTable.addBeat(queryBeat("G", "", "Rock", 120));
    // Both prefixes run against the same store, so the second pass shows that the bare names are
    // created as a set of their own.
    for (const std::string prefix : {"P_", ""}) {
        SCOPED_TRACE(prefix);
        // The table does hold a beat; the defaults created by this very call do not select it.
        EXPECT_TRUE(query(prefix).empty());
        EXPECT_EQ(text((prefix + "List_Entries").c_str()), "{\n}");
        EXPECT_EQ(number((prefix + "List_EntryCount").c_str()), 0.0f);
        for (const cSetting& setting : settings) {
            const std::string name = prefix + setting.name;
            const int id = fStore->nameToId(name.c_str());
            // Stops the test before the id is used to read a type or a value.
            ASSERT_NE(id, -1) << name;
            EXPECT_EQ(fStore->getType(id), setting.isText ? 1 : 0) << name;
            if (setting.isText)
                EXPECT_EQ(text(name.c_str()), "") << name;
            else
                EXPECT_EQ(fStore->getFloat(id), setting.value) << name;
        }
    }
    // 32 names under each prefix and the one shared host tempo.
    EXPECT_EQ(number("HostTempo"), 120.0f);
    EXPECT_EQ(fStore->nameToId("P_HostTempo"), -1);

    // Existing values are read, never reset.
    setNumber("P_kWeightHH", 3);
    wantEveryBeat("P_");
    // A row is group, beat index, category and tempo, each as a text.
    EXPECT_EQ(query("P_"), (tBeatsRows{{"G", "0", "Rock", "120"}}));
    EXPECT_EQ(number("P_kWeightHH"), 3.0f);
    // The bare names are another set of settings.
    EXPECT_TRUE(query("").empty());
}

// Tells apart the three beats a group can show: the best ranked, the flagged main variant, and the
// first added. It also checks that the entry count is of beats while the list has one row per
// group.
TEST_F(BeatsQuery, OneRowPerGroupCountsEveryVariant)
{
    // Ten variants of group A, ranked by tempo closeness; the main variant ("e", flagged) is not the best ranked.
    for (int k = 0; k < 10; ++k) {
        // Variant "d" (k = 3) is the closest to the host tempo at 120.5. The others lie at 100 to
        // 109, so 103 is not used.
        cDBRowBeats beat = queryBeat("A", std::string(1, static_cast<char>('a' + k)), k == 3 ? "Best" : "Other",
                                     k == 3 ? 120.5f : 100.0f + static_cast<float>(k));
        beat.IsMainVariant = k == 4;
        fTable.addBeat(beat);
    }
    wantEveryBeat();
    // The window is 80 to 160, so the ten beats all pass and the tempo only decides their rank.
    setNumber("Wanted_NearHostTempo", 40);
    setNumber("HostTempo", 120);
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid);
        setNumber("Wanted_GridEnable", grid ? 1 : 0);
        // With pattern matching off the index is the main variant's; category and tempo stay the best beat's.
        EXPECT_EQ(query(), (tBeatsRows{{"A", grid ? "3" : "4", "Best", "120"}}));
        // Ten matching beats, though the list shows a single row for them.
        EXPECT_EQ(number("List_EntryCount"), 10.0f);
        EXPECT_EQ(fTable.fQueryResult.front(), 3);
        EXPECT_EQ(fTable.getMainVariant(3), 4);
    }
    // Without the tempo window the half-width 0 neither filters nor scores: a far beat of another group is listed,
    // groups in name order.
    fTable.addBeat(queryBeat("B", "", "Far", 300.9f));
    setNumber("Wanted_NearHostTempo", 0);
    setNumber("Wanted_GridEnable", 1);
    const tBeatsRows rows = query();
    ASSERT_EQ(rows.size(), 2u);
    // With no tempo score the beats of group A tie, and the first one added represents the group.
    // The fraction of a tempo is cut off, so 300.9 is listed as "300" below.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"A", "0", "Other", "100"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"B", "10", "Far", "300"}));
    EXPECT_EQ(number("List_EntryCount"), 11.0f);
    // The window is now 105 to 135 and its lower end is not included: the beat at exactly 105
    // drops out, which leaves 120.5 and the four from 106 to 109. Group B is far outside.
    setNumber("Wanted_NearHostTempo", 15);
    EXPECT_EQ(query(), (tBeatsRows{{"A", "3", "Best", "120"}}));
    EXPECT_EQ(number("List_EntryCount"), 5.0f); // 120.5 and 106 to 109
}

TEST_F(BeatsQuery, TypeAndFeelNamesAndSearchWords)
{
    // Beat 0: hi-hat "HH" with hits, straight; beat 1: swung, found by the word "funk".
    cDBRowBeats straight = queryBeat("Straight", "", "", 120);
    // Type 0 is the one named "HH" in the settings.
    straight.HH_Type = 0;
    straight.HH_Vel = 0x800000;
    straight.Swing = 0.5f;
    fTable.addBeat(straight);
    cDBRowBeats swung = queryBeat("Swung", "Funky Fill", "", 120);
    swung.Swing = 0.6f;
    swung.HH_Vel = 0;
    fTable.addBeat(swung);
    wantEveryBeat();

    // A hi-hat mask of 0 asks for no hi-hat, whatever type is named; a mask with "Ride" rejects the "HH" beat.
    setNumber("Wanted_GridEnable", 1);
    setNumber("Wanted_GridHHEnable", 1);
    setText("Wanted_GridHHType", "Ride");
    // The mask setting still has its default of 0 here, so naming "Ride" has no effect and both
    // beats are listed.
    EXPECT_EQ(query().size(), 2u);
    setNumber("Wanted_GridHHVel", 0x800000);
    // The swung beat stays because its own hi-hat mask is 0: the type is held against beats that
    // have hi-hat hits.
    EXPECT_EQ(query(), (tBeatsRows{{"Swung", "1", "", "120"}}));
    setText("Wanted_GridHHType", "HH");
    EXPECT_EQ(query().size(), 2u);
    // Each group has one variant, so switching the grid off does not change the indexes listed in
    // the searches below.
    setNumber("Wanted_GridEnable", 0);

    // Any feel name but the three gives no feel term: ties list in Group order.
    const std::string anyOrder = "{\n{ \"Straight\", \"0\", \"\", \"120\" },\n{ \"Swung\", \"1\", \"\", \"120\" },\n}";
    for (const char* feel : {"", "Any", "Swing ", "straight", "bogus"}) {
        // The names are matched exactly: "Swing " with a trailing blank and the lower-case
        // "straight" count as unknown.
        setText("Wanted_Swing", feel);
        query();
        EXPECT_EQ(text("List_Entries"), anyOrder) << feel;
    }
    setText("Wanted_Swing", "Straight");
    EXPECT_EQ(query()[0][0], "Straight");

    // Words are lowered and split at every blank; an empty word matches everything.
    const struct
    {
        // Each word must occur somewhere in the beat, as part of a longer word too. "fill swu"
        // finds the swung beat through its variant and its group, while "swung  straight" finds
        // nothing because no beat has both words.
        const char* words;
        size_t rows;
    } searches[] = {{"", 2}, {"  ", 2}, {"FUNK", 1}, {"funky fill", 1}, {"swung  straight", 0}, {"fill swu", 1}};
    for (const auto& search : searches) {
        setText("Wanted_Text", search.words);
        EXPECT_EQ(query().size(), search.rows) << search.words;
    }
}

// Each name serves as group, variant and category at once, and has to survive being written into
// Lua source and evaluated again. The names try to close a quoted string, close a long bracket,
// break the line or end the text early.
TEST_F(BeatsQuery, HostileNamesComeBackAsTheSameTexts)
{
    // The entry with the zero byte is built with its length, 8, because a plain literal would stop
    // at the zero after three characters.
    const std::vector<std::string> names = {
        "q\"uote",     "back\\slash", "line\nfeed", "\", os.exit(1), \"", "]] x = 1 --[[", std::string("nul\0byte", 8),
        "\x7f\x01\xff"};
    for (const std::string& name : names)
        fTable.addBeat(queryBeat(name, name, name, 90));
    wantEveryBeat();
    // With the grid on, the index in a row is the listed beat itself, so it can be used to look up
    // the beat to compare with.
    setNumber("Wanted_GridEnable", 1);
    const tBeatsRows rows = query();
    ASSERT_EQ(rows.size(), names.size());
    for (const std::vector<std::string>& row : rows) {
        // The beat is found through the index in the row, so the test does not depend on how such
        // names sort.
        const cDBRowBeats& beat = fTable.getBeat(std::stoi(row.at(1)));
        EXPECT_EQ(row, (std::vector<std::string>{beat.Group, row[1], beat.Group, "90"}));
        const tBeatsRows list = variants(std::stoi(row[1]));
        // A variant row is index, variant, tempo and group. There is no fifth field, as the query
        // above found the beat.
        EXPECT_EQ(list, (tBeatsRows{{row[1], beat.Group, "90", beat.Group}}));
    }
    // Plain names keep the bare layout.
    fTable.fRows.clear();
    // Clearing the rows directly leaves the old ids in the group map, so it is rebuilt before a
    // new beat takes id 0.
    fTable.rebuildGroupMap();
    fTable.addBeat(queryBeat("Plain", "V 1", "Pop", 99.9f));
    query();
    // Compares the raw text, not the evaluated one, so the quotes, blanks and line breaks are
    // fixed too. 99.9 is cut to "99".
    EXPECT_EQ(text("List_Entries"), "{\n{ \"Plain\", \"0\", \"Pop\", \"99\" },\n}");
    variants(0);
    EXPECT_EQ(text("V_ListVariants_Entries"), "{\n{ \"0\", \"V 1\", \"99\", \"Plain\" },\n}");
}

// Runs the same search twice, once through the proc and its settings and once directly on a copy
// of the table with a hand-filled query, and expects the same groups, indexes and count. It covers
// both states of the grid setting.
TEST_F(BeatsQuery, RowsMatchTheTablesOwnQueryAndMainVariant)
{
    // Groups of several variants and products at scattered tempos and feels.
    for (int k = 0; k < 60; ++k) {
        // Seven groups and five variant names give 35 pairs, so from k = 35 on the pairs repeat.
        // Tempos spread over 90 to 139, and every third beat belongs to a product. The category is
        // unique, so it shows which beat a row was made from.
        cDBRowBeats beat = queryBeat("G" + std::to_string(k % 7), "v" + std::to_string(k % 5), "C" + std::to_string(k),
                                     90.0f + static_cast<float>(k * 37 % 50), k % 3 == 0 ? "KDMP1" : "");
        beat.Swing = static_cast<float>(k % 10) / 10.0f;
        beat.IsMainVariant = k % 4 == 0;
        fTable.addBeat(beat);
    }
    wantEveryBeat();
    setNumber("Wanted_NearHostTempo", 20);
    setText("Wanted_Swing", "Swing");
    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid);
        setNumber("Wanted_GridEnable", grid ? 1 : 0);
        const tBeatsRows rows = query();

        // The direct query runs on a copy, so it does not overwrite the result stored in the
        // window's table.
        cDBTableBeats oracle = fTable;
        cDBQueryBeats settings;
        // 0.5 is the default the proc creates for these weights, as the first test in this fixture
        // checks. The values below likewise have to mirror what the proc derives from its
        // settings.
        settings.fWeightTempo = settings.fWeightStraight = settings.fWeightSwing = 0.5f;
        settings.fHostTempo = 120;
        settings.fNearTempoRange = 20;
        // The limits are the host tempo plus and minus the range: 120 + 20 = 140 and 120 - 20 =
        // 100.
        settings.fTempoMax = 140;
        settings.fTempoMin = 100;
        settings.fLibrary = settings.fCategory = settings.fTimeSign = "All";
        settings.fWantBeats = true;
        settings.fGridEnable = grid;
        settings.fHHDisabled = settings.fSNDisabled = settings.fKKDisabled = 2;
        // Mode 2 is the counterpart of the text "Swing" set above.
        settings.fSwingMode = 2;
        settings.fNearTempo = true;
        // An empty search text splits into one empty word, which matches any beat, and not into an
        // empty list.
        settings.fWords = {""};
        oracle.doQuery(settings);
        tBeatsRows expected;
        std::vector<std::string> seen;
        for (const int32_t id : oracle.fQueryResult) {
            const cDBRowBeats& beat = oracle.fRows[static_cast<size_t>(id)];
            // The result is in rank order, so the first beat met of a group is its best one and
            // gives the row. Later beats of that group count towards the total alone.
            if (std::find(seen.begin(), seen.end(), beat.Group) != seen.end())
                continue;
            seen.push_back(beat.Group);
            // With the grid off just the index switches to the main variant; category and tempo
            // still come from the best beat.
            expected.push_back({beat.Group, std::to_string(grid ? id : oracle.getMainVariant(id)), beat.Category,
                                std::to_string(static_cast<int>(beat.Tempo))});
        }
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(number("List_EntryCount"), static_cast<float>(oracle.fQueryResult.size()));
    }
}

// Feeds NaN, huge numbers and values of the wrong type through both the beats and the settings.
// The exact rows are checked, so each conversion has a fixed outcome and not merely an absence of
// crashes.
TEST_F(BeatsQuery, HostileSettingsNeitherThrowNorOverflow)
{
    fTable.addBeat(queryBeat("G", "", "", 120));
    fTable.addBeat(queryBeat("H", "", "", std::numeric_limits<float>::quiet_NaN()));
    fTable.addBeat(queryBeat("I", "", "", 1e30f));
    wantEveryBeat();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* name : {"Wanted_GridHHVel", "Wanted_GridSNVel", "Wanted_GridKKVel", "kWeightTempo", "HostTempo"})
        setNumber(name, 1e30f);
    setNumber("Wanted_GridEnable", nan);
    setNumber("Wanted_GridHHEnable", nan);
    // Strings where numbers are wanted read as 0, numbers where texts are wanted as the empty text.
    setText("Wanted_Fills", "1");
    setNumber("Wanted_Category", 3);
    // The tempos show the conversion to int: NaN becomes 0 and 1e30 saturates at 2147483647. The
    // empty wanted category fits these beats because their own category is empty.
    EXPECT_EQ(query(), (tBeatsRows{{"G", "0", "", "120"}, {"H", "1", "", "0"}, {"I", "2", "", "2147483647"}}));
    // 120 plus or minus NaN is NaN, so there is no usable window, and even the beat at exactly 120
    // is not listed.
    setNumber("Wanted_NearHostTempo", nan);
    setNumber("HostTempo", 120);
    EXPECT_EQ(query().size(), 0u);
}

TEST_F(BeatsQuery, VariantListsAndMainVariant)
{
    fTable.addBeat(queryBeat("Solo", "", "", 100));          // 0
    fTable.addBeat(queryBeat("Trio", "B", "", 101.7f));      // 1
    fTable.addBeat(queryBeat("Trio", "a", "", 102));         // 2
    fTable.addBeat(queryBeat("Trio", "", "", 103));          // 3
    fTable.addBeat(queryBeat("Trio", "", "", 104, "KDMP9")); // 4: another product
    const std::string trio = "Trio";

    EXPECT_EQ(variants(0), (tBeatsRows{{"0", "- Main Variation -", "100", "Solo", "isExcluded"}}));
    // Before any query every variant is outside the result.
    EXPECT_EQ(variants(2), (tBeatsRows{{"3", "- Main Variation -", "103", trio, "isExcluded"},
                                       {"1", "B", "101", trio, "isExcluded"},
                                       {"2", "a", "102", trio, "isExcluded"}}));
    // Beat 4 shares the group name but has a product, so it forms a group of its own and is absent
    // from the list above.
    EXPECT_EQ(variants(4), (tBeatsRows{{"4", "- Main Variation -", "104", trio, "isExcluded"}}));
    // No query yet: the first variant in Variant order.
    EXPECT_EQ(mainVariant(1), 3);

    wantEveryBeat();
    setText("Wanted_Category", "Y");
    // Just the variants "B" and "a" get the wanted category, so the coming query leaves out beat
    // 3, the one with the empty variant name.
    fTable.fRows[1].Category = fTable.fRows[2].Category = "Y";
    query();
    EXPECT_EQ(variants(3), (tBeatsRows{{"3", "- Main Variation -", "103", trio, "isExcluded"},
                                       {"1", "B", "101", trio},
                                       {"2", "a", "102", trio}}));
    // No variant is flagged as main. Beat 3 would be first by variant order but is outside the
    // query result, so the first variant inside it, beat 1, is given instead.
    EXPECT_EQ(mainVariant(3), 1);

    for (const double outside : {-1.0, 5.0, 1e12}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(mainVariant(outside), -1);
        call(*fWindow, "getBeatVariants", {"V_", outside});
        // The text must be replaced by an empty list; the entries of the last good call may not
        // remain.
        EXPECT_EQ(text("V_ListVariants_Entries"), "{\n}");
    }
    // A missing argument has to raise an error, unlike an index outside the table, which gives an
    // empty list or -1.
    EXPECT_NE(failure(*fWindow, "getBeatVariants", {"V_"}), "no error");
    EXPECT_NE(failure(*fWindow, "getBeatMainVariant"), "no error");
}

} // namespace
} // namespace DravelTest
