// The beats database procs through a window: loading and refreshing the window's table from CSV files and MIDI
// files, adding, removing, reading and marking beats, analysing hex-text grooves and the lists of categories, time
// signatures and libraries; and random sequences of changes that must keep the group map right.

#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelMIDI/BeatsCsv.h"
#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/cMidiAnalyzeBeat.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/TraceCapture.h"

#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

// A bar of eighths on the given cymbal (50 a closed hi-hat, 61 a ride), kick on 1 and 3, snare on 2 and 4; seed varies
// the velocities.
cMidiFile dbProcsGroove(int seed, uint8_t cymbal = 50)
{
    // No note-off events are written. The kick and snare notes have a delta of 0, so they fall on
    // the same tick as the cymbal note pushed just before them.
    cMidiFile file;
    file.fTracks.resize(1);
    for (int step = 0; step < 8; ++step) {
        // The velocity stays in 60 to 119, inside MIDI's 7-bit range, whatever non-negative seed
        // is given. Seed 3 at step 2 gives 60 + 23 % 60 = 83.
        const uint8_t velocity = uint8_t(60 + (seed * 7 + step) % 60);
        file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(step == 0 ? 0 : 480, 0x99, cymbal, velocity));
        // Steps 0 and 4 are beats 1 and 3. The snare test below picks steps 2 and 6, beats 2 and
        // 4.
        if (step % 4 == 0)
            file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(0, 0x99, 36, 100));
        if (step % 4 == 2)
            file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(0, 0x99, 38, 100));
    }
    return file;
}

// Serialises the file in memory. The string is built from an iterator range, so zero bytes inside
// the MIDI data do not cut it short.
std::string dbProcsBytes(const cMidiFile& file)
{
    std::vector<unsigned char> bytes;
    cMidiParserWriteStreamMem out(bytes);
    file.save(&out);
    return std::string(bytes.begin(), bytes.end());
}

// Fills the fields the table tests sort, group or filter by. Category, IsMainVariant, IsFavorite
// and MidiData keep the row's defaults, so a test that depends on them sets them itself.
cDBRowBeats dbProcsBeat(const std::string& fileName, const std::string& group, const std::string& variant,
                        const std::string& library, const std::string& product = "")
{
    cDBRowBeats beat;
    beat.FileName = fileName;
    beat.Group = group;
    beat.Variant = variant;
    beat.Library = library;
    beat.ProductId = product;
    beat.TimeSign = "4/4";
    beat.Tempo = 120;
    beat.IsBeat = true;
    return beat;
}

// The texts of a list result {[k] = {[1] = text}}, in key order.
std::vector<std::string> dbProcsList(const LuaValueList& results)
{
    std::vector<std::string> texts;
    EXPECT_EQ(results.size(), 1u);
    // EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used in a function that
    // returns a value, so this return keeps results[0] from being read on an empty list.
    if (results.empty())
        return texts;
    const LuaValueMap& list = results[0].asTable();
    // Keys must run from 1 without a gap: at() throws for a missing one, which fails the calling
    // test.
    for (size_t k = 1; k <= list.size(); ++k)
        texts.push_back(list.at(LuaValue(static_cast<double>(k))).asTable().at(LuaValue(1.0)).asString());
    return texts;
}

// Names come in row order. A beat's id is its row position, so comparing these lists also checks
// the ids.
std::vector<std::string> dbProcsFileNames(const cDBTableBeats& table)
{
    std::vector<std::string> names;
    for (const cDBRowBeats& beat : table.fRows)
        names.push_back(beat.FileName);
    return names;
}

// Each test gets its own window. Procs are called by name through run(), while fTable is a direct
// reference to the table inside that window's state, so tests can prepare rows and inspect results
// without going through Lua.
class BeatsDatabase : public cAudioProcsTest
{
protected:
    BeatsDatabase() : fWindow(makeWindow()), fTable(cAudioProcsState::of(*fWindow).fBeatsTable) {}

    LuaValueList run(const std::string& name, LuaValueList args = {}) { return call(*fWindow, name, std::move(args)); }
    void putMidi(const char* domain, const char* path, const cMidiFile& file)
    {
        // Stores the bytes as a resource, where the scan of "refreshBeatsCsv" picks them up when
        // it is given the same domain.
        const std::string bytes = dbProcsBytes(file);
        fGlobals->saveRawResource(domain, path, false, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    }
    // The 20 arguments of "addBeatToDB" for a plain beat.
    static LuaValueList addArguments(const std::string& hex, const std::string& fileName)
    {
        // Tests overwrite single entries by position: 2 is the group, 4 the library, 5 the
        // product, 14 and 15 the hi-hat and snare type names, 16 to 18 the three velocity masks.
        // Entry 19, the last, is the favourite flag.
        return {hex,   fileName, "Grp", "Var", "Lib", "",      "Rock",   "4/4",   98.5,     true,
                false, 0.25,     0.5,   0.75,  "HH",  "Snare", 0x800000, 0x20000, 0x800800, true};
    }
    // Adds the current rows in order to an empty table and compares the two group maps. A map that
    // still holds ids from before a removal, or lacks a new row, differs from the rebuilt one.
    void expectGroupMapFresh()
    {
        cDBTableBeats rebuilt;
        for (const cDBRowBeats& beat : fTable.fRows)
            rebuilt.addBeat(beat);
        EXPECT_EQ(fTable.fGroupMap, rebuilt.fGroupMap);
    }

    // fWindow must stay declared before fTable: members are initialised in declaration order, and
    // the reference is taken from the window's state.
    std::unique_ptr<cTestWindow> fWindow;
    cDBTableBeats& fTable;
};

TEST_F(BeatsDatabase, CsvLoadingRefreshAndDump)
{
    // Two product beats go to the "app" domain and one beat without a product to "user". The
    // refresh below treats the two kinds differently.
    cDBTableBeats app;
    app.addBeat(dbProcsBeat("a1.mid", "A", "", "Lib", "KDMP1"));
    app.addBeat(dbProcsBeat("a2.mid", "A", "v", "Lib", "KDMP1"));
    app.writeMidiDbCSV("app", "Beats/MidiDb.csv", false);
    cDBTableBeats user;
    user.addBeat(dbProcsBeat("old.mid", "O", "", "Mine"));
    user.writeMidiDbCSV("user", "MidiDb.csv", false);

    // Loading twice appends everything twice, "app" before "user".
    run("parseBeatCsvs");
    run("parseBeatCsvs");
    EXPECT_EQ(dbProcsFileNames(fTable),
              (std::vector<std::string>{"a1.mid", "a2.mid", "old.mid", "a1.mid", "a2.mid", "old.mid"}));
    expectGroupMapFresh();
    // Recordings are never in a CSV; they come from "addBeatToDB".
    fTable.addBeat(dbProcsBeat("rec.mid", "R", "", "Recording"));

    // The refresh keeps product beats and recordings, appends the scan and writes only the scanned beats.
    putMidi("extra", "Scans/one.mid", dbProcsGroove(1));
    putMidi("extra", "Scans/two.mid", dbProcsGroove(2));
    // The flag is global, so its old value is put back after the call. Tracing and the capture
    // must both be on before the refresh runs, or its log line is missed.
    const bool infoTracing = gLogUtilsTraceInfo;
    gLogUtilsTraceInfo = true;
    cTraceCapture capture;
    run("refreshBeatsCsv", {"MidiDb.csv", "extra", ""});
    gLogUtilsTraceInfo = infoTracing;
    EXPECT_EQ(capture.linesContaining("Refreshing midi db").size(), 1u);
    // Both copies of "old.mid" are gone, as they have neither a product nor the library
    // "Recording". The four product rows and the recording stay in their old order.
    const std::vector<std::string> kept = {"a1.mid", "a2.mid", "a1.mid", "a2.mid", "rec.mid"};
    std::vector<std::string> names = dbProcsFileNames(fTable);
    // An assertion that stops the test, because the lines below index names[5] and names[6] and
    // take begin() + 5.
    ASSERT_EQ(names.size(), kept.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), kept);
    // The test does not rely on the order in which the scan meets the two files, so just the
    // scanned tail is sorted.
    std::sort(names.begin() + 5, names.end());
    EXPECT_EQ(names[5], "one.mid");
    EXPECT_EQ(names[6], "two.mid");
    expectGroupMapFresh();
    cDBTableBeats written;
    parseBeatDBCSV(written, "user");
    // The user's CSV is written anew with the scan only.
    const std::vector<std::string> now = dbProcsFileNames(fTable);
    // Compares with the table's own order, read again into now, because names had its tail sorted
    // above.
    EXPECT_EQ(dbProcsFileNames(written), std::vector<std::string>(now.begin() + 5, now.end()));

    // The dump writes the whole table.
    run("dumpMidiDbtoFile", {"extra", "Dump/MidiDb.csv"});
    cDBTableBeats dumped;
    // The parser is given the domain and no path, yet the rows dumped under "Dump/" are expected
    // back.
    parseBeatDBCSV(dumped, "extra");
    // The whole table but the recording, which the writer leaves out.
    std::vector<std::string> dumpable = dbProcsFileNames(fTable);
    std::erase(dumpable, "rec.mid");
    EXPECT_EQ(dbProcsFileNames(dumped), dumpable);
    run("exportMidiDbToMidiFiles");
    // Five kept rows and two scanned ones: the export must leave the table as it was.
    EXPECT_EQ(fTable.fRows.size(), 7u);
}

// Adds one well-formed beat and reads it back field by field, then feeds the same proc odd values,
// an empty MIDI text and a short argument list. The row count and the group map at the end show
// that the last two left nothing behind.
TEST_F(BeatsDatabase, AddBeatRoundTripAndHostileArguments)
{
    const std::string hex = MidiFileToHexText(dbProcsGroove(3));
    const LuaValueList added = run("addBeatToDB", addArguments(hex, "x.mid"));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].asNumber(), 0.0);
    const LuaValueList read = run("getBeatFromDB", {0.0});
    ASSERT_EQ(read.size(), 1u);
    // The whole table is compared, so an extra or a missing key fails as well. FileName is not
    // among the 18 keys read back, and is checked on the row itself further down.
    LuaValueMap expected;
    // The fractions 98.5, 0.25, 0.5 and 0.75 are exact in binary, so they compare equal even after
    // passing through a float.
    const std::pair<const char*, LuaValue> fields[] = {
        {"Group", "Grp"},    {"Variant", "Var"},   {"Library", "Lib"},  {"ProductId", ""},    {"Category", "Rock"},
        {"TimeSign", "4/4"}, {"Tempo", 98.5},      {"IsBeat", true},    {"IsFill", false},    {"Swing", 0.25},
        {"Complexity", 0.5}, {"Intensity", 0.75},  {"HH_Type", "HH"},   {"SN_Type", "Snare"}, {"HH_Vel", 0x800000},
        {"SN_Vel", 0x20000}, {"KK_Vel", 0x800800}, {"IsFavorite", true}};
    for (const auto& [key, value] : fields)
        expected[LuaValue(key)] = value;
    EXPECT_EQ(read[0].asTable(), expected);
    const cDBRowBeats& beat = fTable.getBeat(0);
    EXPECT_EQ(beat.FileName, "x.mid");
    EXPECT_FALSE(beat.IsMainVariant);
    // The hash is taken over the hex text as it was passed in, not over the decoded MIDI bytes.
    // That is why a text that is not hex can still have one.
    EXPECT_EQ(beat.MidiMD5, getHash(hex));
    EXPECT_EQ(MidiFileToHexText(beat.MidiData), hex);

    // Names other than the table's read back as the empty text; masks convert saturating; bad hex is kept as hash.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LuaValueList odd = addArguments("zz", "y.mid");
    // The names must match exactly: a trailing blank here and a lower-case first letter on the
    // next line are enough to miss.
    odd[14] = "HH ";
    odd[15] = "snare";
    odd[16] = static_cast<double>(nan);
    odd[17] = 1e30;
    odd[18] = -5.0;
    // The odd values do not reject the beat. It is added under the next id, 1.
    EXPECT_EQ(run("addBeatToDB", odd).at(0).asNumber(), 1.0);
    const LuaValueMap oddRead = run("getBeatFromDB", {1.0}).at(0).asTable();
    EXPECT_EQ(oddRead.at(LuaValue("HH_Type")).asString(), "");
    EXPECT_EQ(oddRead.at(LuaValue("SN_Type")).asString(), "");
    EXPECT_EQ(fTable.getBeat(1).HH_Type, -1);
    EXPECT_EQ(fTable.getBeat(1).HH_Vel, 0u);
    EXPECT_EQ(fTable.getBeat(1).SN_Vel, 0xFFFFFFFFu);
    EXPECT_EQ(fTable.getBeat(1).KK_Vel, 0u);
    EXPECT_EQ(fTable.getBeat(1).MidiMD5, getHash("zz"));

    // An empty MIDI text: no beat and no result at all; missing arguments fail before a beat is made.
    EXPECT_TRUE(run("addBeatToDB", addArguments("", "z.mid")).empty());
    LuaValueList shortList = addArguments(hex, "z.mid");
    // Drops the favourite flag. The message counts arguments from 1, so index 19 is reported as
    // argument 20.
    shortList.resize(19);
    EXPECT_EQ(failure(*fWindow, "addBeatToDB", shortList), "proc addBeatToDB: argument 20 is missing (19 given)");
    EXPECT_EQ(fTable.fRows.size(), 2u);
    expectGroupMapFresh();
}

TEST_F(BeatsDatabase, LookupsAndTheirBounds)
{
    fTable.addBeat(dbProcsBeat("same.mid", "G", "a", "L", "KDMP1"));
    fTable.addBeat(dbProcsBeat("other.mid", "G", "b", "L", "KDMP1"));
    // A second row with the same file name, in another group and without a product. The file name
    // lookup must give this one, id 2, and not id 0.
    fTable.addBeat(dbProcsBeat("same.mid", "H", "", "L"));

    EXPECT_EQ(run("getBeatIdFromFileName", {"same.mid"}).at(0).asNumber(), 2.0);
    // The match is case-sensitive, and a miss gives one nil result. The group and variant lookup
    // below reports a miss as -1 instead.
    const LuaValueList none = run("getBeatIdFromFileName", {"SAME.mid"});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].type(), LUA_TNIL);
    EXPECT_EQ(run("getBeatIdFromGroupAndVariant", {"G", "b"}).at(0).asNumber(), 1.0);
    EXPECT_EQ(run("getBeatIdFromGroupAndVariant", {"G", "c"}).at(0).asNumber(), -1.0);
    EXPECT_EQ(run("getMidiProductInfo", {"KDMP1"}).at(0).asTable().at(LuaValue("totBeats")).asNumber(), 2.0);
    EXPECT_EQ(run("getBeatFileName", {1.0}).at(0).asString(), "other.mid");

    // One below the first id, one past the last (the rows are 0 to 2), and a number too large for
    // an int.
    for (const double outside : {-1.0, 3.0, 1e12}) {
        SCOPED_TRACE(outside);
        cTraceCapture capture;
        const LuaValueList name = run("getBeatFileName", {outside});
        EXPECT_EQ(name.size(), 1u);
        EXPECT_EQ(name.at(0).asString(), "");
        // Converting 1e12 to int directly would be undefined, so it is capped first. The log is
        // expected to show the id saturated in the same way, as 2147483647.
        const std::string index = std::to_string(static_cast<int>(std::min(outside, 2147483647.0)));
        // The "\r" after the number pins its end, so a longer id that begins with the same digits
        // does not match.
        EXPECT_EQ(capture.linesContaining("Requested file name of non existing beat id=" + index + "\r").size(), 1u);
        EXPECT_TRUE(run("getBeatFromDB", {outside}).at(0).asTable().empty());
    }
}

TEST_F(BeatsDatabase, RemovalsAndFavorites)
{
    // Gives ids 0 to 2 for the variants "a", "b" and "" of group G. The beat of group H below
    // becomes id 3.
    for (const char* variant : {"a", "b", ""})
        fTable.addBeat(dbProcsBeat(std::string(variant) + ".mid", "G", variant, "L"));
    fTable.addBeat(dbProcsBeat("h.mid", "H", "a", "Other"));

    // The index form with a flag; without a flag nothing changes; the group form, the whole group by main name.
    const struct
    {
        // Either {index, flag} or {group, variant, flag}. The entry {1.0} leaves the flag out on
        // purpose.
        LuaValueList args;
        // The expected flags of rows 0 to 3 after the call. The marks share one table, so each
        // entry starts from the state the one before it left. For example, the empty variant name
        // marks row 2 alone, and then the main name marks rows 0 to 2.
        std::vector<bool> favorites;
    } marks[] = {
        {{1.0, true}, {false, true, false, false}},    {{1.0}, {false, true, false, false}},
        {{0.0, false}, {false, true, false, false}},   {{4.0, true}, {false, true, false, false}},
        {{"G", "", true}, {false, true, true, false}}, {{"G", "- Main Variation -", true}, {true, true, true, false}},
        {{"H", "b", true}, {true, true, true, false}}, {{"G", "a", false}, {false, true, true, false}},
    };
    for (const auto& mark : marks) {
        run("setBeatIsFavorite", mark.args);
        std::vector<bool> favorites;
        for (const cDBRowBeats& beat : fTable.fRows)
            favorites.push_back(beat.IsFavorite);
        EXPECT_EQ(favorites, mark.favorites) << mark.args.size();
    }

    // With four rows, 4 is the first id past the end. This call and the next must change nothing.
    run("removeBeatFromDB", {4.0});
    run("removeBeatFromDB", {-1.0});
    EXPECT_EQ(fTable.fRows.size(), 4u);
    // Removing row 1 moves "h.mid" from id 3 to id 2, so the group map has to be renumbered and
    // not just lose one entry.
    run("removeBeatFromDB", {1.0});
    EXPECT_EQ(dbProcsFileNames(fTable), (std::vector<std::string>{"a.mid", ".mid", "h.mid"}));
    expectGroupMapFresh();
    // The library name is compared case-sensitively, so "l" removes nothing, while "L" below
    // removes both remaining rows of group G.
    run("removeBeatsWithLibraryFromDB", {"l"});
    EXPECT_EQ(fTable.fRows.size(), 3u);
    run("removeBeatsWithLibraryFromDB", {"L"});
    EXPECT_EQ(dbProcsFileNames(fTable), (std::vector<std::string>{"h.mid"}));
    expectGroupMapFresh();
}

TEST_F(BeatsDatabase, ListsOfCategoriesTimeSignaturesAndLibraries)
{
    const struct
    {
        // The rows include a duplicate category, an empty text in three of the columns, and one
        // library without a product, so that each list has something to merge or leave out.
        const char *category, *timeSign, *library, *product;
    } beats[] = {{"rock", "4/4", "Core", "KDMP1"},
                 {"Funk", "6/8", "Extra", "KDMP2"},
                 {"ambient", "", "Core", "KDMP1"},
                 {"", "12/8", "", "KDMP3"},
                 {"rock", "4/4", "Mine", ""}};
    for (const auto& b : beats) {
        cDBRowBeats beat = dbProcsBeat("f.mid", "G", "", b.library, b.product);
        beat.Category = b.category;
        beat.TimeSign = b.timeSign;
        fTable.addBeat(beat);
    }
    // The order ignores case: by byte value "Funk" would come before "ambient". The two "rock"
    // rows give one entry and the empty category gives none.
    EXPECT_EQ(dbProcsList(run("getBeatsDBCategories")), (std::vector<std::string>{"ambient", "Funk", "rock"}));
    // Sorted as text, not as numbers, so "12/8" comes before "4/4".
    EXPECT_EQ(dbProcsList(run("getBeatsDBTimeSigns")), (std::vector<std::string>{"12/8", "4/4", "6/8"}));
    // Without an argument the result is the same as for "app": libraries of beats that have a
    // product. "Mine" has none and is listed under "user".
    EXPECT_EQ(dbProcsList(run("getBeatLibraries")), (std::vector<std::string>{"Core", "Extra"}));
    EXPECT_EQ(dbProcsList(run("getBeatLibraries", {"app"})), (std::vector<std::string>{"Core", "Extra"}));
    EXPECT_EQ(dbProcsList(run("getBeatLibraries", {"user"})), (std::vector<std::string>{"Mine"}));
    fTable.fRows.pop_back();
    EXPECT_TRUE(dbProcsList(run("getBeatLibraries", {"user"})).empty());
}

TEST_F(BeatsDatabase, AnalyzeTextMidiMatchesTheAnalysis)
{
    // The results in order: swing, complexity, intensity, hi-hat type, snare type, then the
    // hi-hat, snare and kick masks. This set is returned when the text gives no usable groove.
    const std::vector<LuaValue> defaults = {0.5, 1.0, 0.5, "HH", "Snare", 1536.0, 1536.0, 1536.0};
    cMidiFile empty;
    for (const std::string& text : {std::string(), std::string("zz"), std::string("4D54"), MidiFileToHexText(empty)})
        EXPECT_EQ(run("analyzeTextMidi", {text}), defaults) << text;

    // A hi-hat groove and a ride groove: the hi-hat mask comes from the ride slot for the latter.
    for (const uint8_t cymbal : {uint8_t(50), uint8_t(61)}) {
        const cMidiFile file = dbProcsGroove(5, cymbal);
        const cMidiAnalyzeBeat analysis(file, 16, 2);
        // Without a valid analysis the proc would return its defaults, and the comparison below
        // would mean nothing.
        ASSERT_TRUE(analysis.fValid);
        const LuaValueList results = run("analyzeTextMidi", {MidiFileToHexText(file)});
        // The analysis keeps ride hits in grid slot 1 and closed hi-hat hits in slot 3. Slots 4
        // and 5, read below, are the snare and the kick.
        const int hiHatSlot = cymbal == 61 ? 1 : 3;
        EXPECT_EQ(analysis.fHHType, cymbal == 61 ? 2 : 0);
        EXPECT_EQ(results,
                  (LuaValueList{static_cast<double>(analysis.fSwing), static_cast<double>(analysis.fComplexity),
                                static_cast<double>(analysis.fIntensity), cymbal == 61 ? "Ride" : "HH",
                                analysis.fSNType == 0 ? "Snare" : "SideStick",
                                static_cast<double>(getBitGrid(analysis.fGrid[hiHatSlot])),
                                static_cast<double>(getBitGrid(analysis.fGrid[4])),
                                static_cast<double>(getBitGrid(analysis.fGrid[5]))}));
        // Makes sure the chosen slot holds hits, so the match above is not between two empty
        // masks.
        EXPECT_NE(getBitGrid(analysis.fGrid[hiHatSlot]), 0);
    }
    EXPECT_EQ(failure(*fWindow, "analyzeTextMidi"), "proc analyzeTextMidi: argument 1 is missing (0 given)");
}

TEST_F(BeatsDatabase, RandomChangesKeepTheGroupMapRight)
{
    putMidi("extra", "Lib/one.mid", dbProcsGroove(1));
    putMidi("extra", "Lib/two.mid", dbProcsGroove(2));
    const std::string hex = MidiFileToHexText(dbProcsGroove(4));
    // The fixed seed makes each run repeat the same sequence, so a failing step can be reproduced.
    std::mt19937 random(158);
    const char* const libraries[] = {"L", "Recording", "Lib"};
    for (int step = 0; step < 120; ++step) {
        // Ranges from -2 to 9, so some indexes fall below the table and some past its end.
        const double index = static_cast<double>(static_cast<int>(random() % 12) - 2);
        // Four group names for up to 120 additions, so groups gain and lose several rows.
        const std::string group = "G" + std::to_string(random() % 4);
        switch (random() % 5) {
        case 0: {
            LuaValueList args = addArguments(hex, "f.mid");
            args[2] = group;
            // Rows differ in what removes them: a refresh keeps "Recording" and product rows and
            // drops the others, while the removal by library takes any of the three names.
            args[4] = libraries[random() % 3];
            args[5] = random() % 2 ? "" : "KDMP1";
            run("addBeatToDB", args);
            break;
        }
        case 1:
            run("removeBeatFromDB", {index});
            break;
        case 2:
            run("removeBeatsWithLibraryFromDB", {libraries[random() % 3]});
            break;
        case 3:
            // The group form uses "Var", the variant set by addArguments, so it can match the rows
            // added here.
            run("setBeatIsFavorite", random() % 2 ? LuaValueList{index, true} : LuaValueList{group, "Var", true});
            break;
        default:
            run("refreshBeatsCsv", {"Fresh/MidiDb.csv", "extra", ""});
            break;
        }
        SCOPED_TRACE(step);
        expectGroupMapFresh();
        // Runs from one below the first id to one past the last. The results are not compared; the
        // reads just have to come through without an error after each change.
        for (double id = -1; id <= static_cast<double>(fTable.fRows.size()); ++id) {
            run("getBeatFromDB", {id});
            run("getBeatFileName", {id});
        }
    }
}

} // namespace
} // namespace DravelTest
