// The keymap text: what a whole keymap builds, every error message with the cell it names, note cells, numeric
// stroke types, controller gains and the notes that hold more keys than the note table.

#include "platform/audio/KDSampler/scAEGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/KeymapBuilder.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Block::scAEGlobals;
using DravelTest::cKeymapBuilder;
using DravelTest::cKeymapKeyRow;

namespace {

// Rows 1 to 7: one port of mixer channels L and R, one channel pair, the slot "Kick"; the key rows start at row 8.
const std::string kKeymapHead = "OutPortName\tChannels\n"
                                "Main\t2\tL\tR\n"
                                "---\n"
                                "KPSlotName\tVoiceStealingGroup\tMonoMix\tOH_L\tOH_R\n"
                                "Kick\tK\tL\tL\tR\n"
                                "---\n"
                                "Note\tSlot\tStroke\n";

// GoogleTest builds a new fixture for each test, so gain values made in one test do not reach the
// next. Loads within one test share the store, though: a gain value created by an earlier load is
// still there for a later one.
class KeymapTest : public ::testing::Test
{
protected:
    // Parses text into a new globals object, so a table of cases can load many keymaps without one
    // seeing the slots or keys of another. Parse errors pass through to the caller; tests that
    // expect one go through failure() instead.
    std::shared_ptr<scAEGlobals> load(const std::string& text)
    {
        auto globals = std::make_shared<scAEGlobals>();
        // The pair names are an output argument that lives in the fixture. Clearing it here lets a
        // test with several loads compare the names of the latest one alone.
        fPairNames.clear();
        globals->LoadKeymap(DravelTest::keymapArguments(fStore, fGlobals, text), fPairNames);
        return globals;
    }
    // Returns the error message so that tables can compare it as plain text. Only the format
    // exception is caught; one of another type leaves the helper and fails the test by itself.
    // Text that loads gives "(loaded)", which equals none of the expected messages, so a keymap
    // accepted by mistake shows up as a mismatch.
    std::string failure(const std::string& text)
    {
        try {
            load(text);
        } catch (const xZVFormatException& e) {
            return e.what();
        }
        return "(loaded)";
    }
    // The used note-table entries of note, in order.
    static std::vector<scAEGlobals::cNoteEntry> entries(const scAEGlobals& globals, int note)
    {
        std::vector<scAEGlobals::cNoteEntry> used;
        // The note must be within 0..127, since it indexes the table directly. A table row has a
        // fixed number of entries, and a negative stroke index marks one that holds no key.
        for (const auto& entry : globals.fNoteTable[static_cast<size_t>(note)])
            if (entry.fStrokeIndex >= 0)
                used.push_back(entry);
        return used;
    }
    // Counts over the whole table, so a test can also notice a key that landed on a note it does
    // not look at.
    static int usedEntryCount(const scAEGlobals& globals)
    {
        int count = 0;
        for (int note = 0; note < scAEGlobals::kNoteCount; ++note)
            count += static_cast<int>(entries(globals, note).size());
        return count;
    }

    Model::pStore fStore = ModelStore_createInstance(256);
    // The stroke types a sample scan would have found, with their ids. A keymap may name others:
    // "F" below is missing here and gets the id -1.
    std::shared_ptr<DravelTest::cStrokeTypeGlobals> fGlobals =
        std::make_shared<DravelTest::cStrokeTypeGlobals>(std::map<std::string, int>{{"H", 5}, {"036", 9}});
    std::vector<std::string> fPairNames;
};

TEST_F(KeymapTest, WholeKeymapBuildsPortsSlotsAndNoteTable)
{
    // Created before the load with a value other than 0, so that the check at the end can tell a
    // gain value that was kept from one that was made anew or reset.
    const int keptGain = fStore->create("KickGain", 0);
    fStore->setFloat(keptGain, 0.7f);
    const std::string text = cKeymapBuilder()
                                 .port("Main", {"Kick", "Snare", "OH_L", "OH_R"})
                                 .port("Room", {"Rm_L", "Rm_R"})
                                 .port("Aux", {"Kick"})
                                 .pair("OH")
                                 .pair("Room")
                                 .slot("Kick", "Drums", {"Kick", "OH_L", "OH_R", "Rm_L", "Rm_R"})
                                 .slot("Snare", "Snares", {"Snare"})
                                 .slot("Kick", "Drums", {"Kick"})
                                 .key({"36", "Kick", "H", "A", "<B", "KickGain", "CC7 INV GAMMA 2"})
                                 .key({"(36)", "Kick", "F"})
                                 .key({"38", "Snare", "H", "", "c", "NewGain"})
                                 .key({"10036", "Kick", "036", "A", "B"})
                                 .text();
    const auto globals = load(text);

    // Channels are numbered by first appearance over all ports. The seven port cells give six
    // channels, because "Kick" in the Aux port is the Kick of the Main port and takes index 0
    // again.
    EXPECT_EQ(
        globals->fMixerChannels,
        (std::map<std::string, int>{{"Kick", 0}, {"Snare", 1}, {"OH_L", 2}, {"OH_R", 3}, {"Rm_L", 4}, {"Rm_R", 5}}));
    ASSERT_EQ(globals->fPorts.size(), 3u);
    EXPECT_EQ(globals->fPorts[1].fName, "Room");
    EXPECT_EQ(globals->fPorts[1].fChannelCount, 2);
    EXPECT_EQ(globals->fPorts[1].fChannelIndices, (std::vector<int>{4, 5}));
    // A port may share a mixer channel with another: Aux leads to channel 0, which Main already
    // holds.
    EXPECT_EQ(globals->fPorts[2].fChannelIndices, (std::vector<int>{0}));
    EXPECT_EQ(fPairNames, (std::vector<std::string>{"OH", "Room"}));

    // A group named again after another keeps its number; the second "Kick" is never found by name.
    EXPECT_EQ(globals->fVoiceStealingGroupNames, (std::vector<std::string>{"Drums", "Snares"}));
    ASSERT_EQ(globals->fSlots.size(), 3u);
    const auto& kick = *globals->fSlots[0];
    const auto& snare = *globals->fSlots[1];
    EXPECT_EQ(globals->fSlots[2]->fStealingGroup, 0);
    // Both key rows and the numeric one that say "Kick" went to slot 0, so the slot of the same
    // name at index 2 gains no stroke types.
    EXPECT_EQ(globals->fSlots[2]->fStrokeTypeCount, 0);
    EXPECT_EQ(snare.fIndex, 1);
    EXPECT_EQ(snare.fStealingGroup, 1);
    // The five cells Kick, OH_L, OH_R, Rm_L, Rm_R map to 0, 2, 3, 4, 5. Position 5 has no cell and
    // falls back to mixer channel 5; from position 6 on there is no such channel among the six,
    // which gives -1.
    const std::array<int, 17> kickMap{0, 2, 3, 4, 5, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(kick.fChannelMap, kickMap);
    // Missing cells: mixer channel c while there are that many, else none.
    const std::array<int, 17> snareMap{1, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Only the first cell is given, and it maps to channel 1. Positions 1 to 5 then fall back to
    // their own number, so channel 1 appears twice.
    EXPECT_EQ(snare.fChannelMap, snareMap);

    // Stroke types in ascending text order ("036" < "F" < "H"), "F" unknown to the scan.
    EXPECT_EQ(kick.fStrokeTypeIds, (std::vector<int>{9, -1, 5}));
    // A stroke index in the note table is a position in this list, not a scan id: "036" is 0, "F"
    // is 1 and "H" is 2.
    EXPECT_EQ(kick.fStrokeTypeCount, 3);

    // Three rows meet on note 36: the plain one, the one in brackets and 10036, which is channel
    // 10 of the same note. They stand in the order of the rows, so their stroke indices run 2, 1,
    // 0.
    const auto note36 = entries(*globals, 36);
    ASSERT_EQ(note36.size(), 3u);
    const auto& hit = note36[0].fKey;
    EXPECT_EQ(note36[0].fStrokeIndex, 2);
    EXPECT_EQ(note36[0].fStealingGroup, 0);
    EXPECT_STREQ(hit.fStrokeType, "H");
    EXPECT_EQ(hit.fChannel, 0);
    EXPECT_EQ(hit.fChokeGroup, 'A');
    // The cell was "<B": the leading "<" is taken off and becomes the choke-by-level flag, and the
    // letter alone is the group.
    EXPECT_EQ(hit.fGroupToChoke, 'B');
    EXPECT_TRUE(hit.fChokeByLevel);
    EXPECT_FALSE(hit.fCompanion);
    EXPECT_EQ(hit.fGainValueId, keptGain);
    EXPECT_EQ(hit.fControllerNumber, 7);
    EXPECT_TRUE(hit.fControllerInverted);
    EXPECT_EQ(hit.fControllerGamma, 2.0f);
    EXPECT_TRUE(note36[1].fKey.fCompanion);
    EXPECT_EQ(note36[1].fStrokeIndex, 1);
    // This row ends after its stroke type. The cells left out give no gain value, no controller
    // and a gamma of 1.
    EXPECT_EQ(note36[1].fKey.fGainValueId, -1);
    EXPECT_EQ(note36[1].fKey.fControllerNumber, -1);
    EXPECT_EQ(note36[1].fKey.fControllerGamma, 1.0f);
    // The numeric stroke type ignores the group cells.
    EXPECT_EQ(note36[2].fKey.fChannel, 10);
    // 36 + 1280 + 256 = 1572. The offset of 256 keeps these groups apart from the letter groups,
    // which are single character codes.
    EXPECT_EQ(note36[2].fKey.fChokeGroup, 36 + 10 * 128 + 256);
    EXPECT_EQ(note36[2].fKey.fGroupToChoke, 0);
    EXPECT_FALSE(note36[2].fKey.fChokeByLevel);
    EXPECT_EQ(note36[2].fStrokeIndex, 0);

    const auto note38 = entries(*globals, 38);
    ASSERT_EQ(note38.size(), 1u);
    EXPECT_EQ(note38[0].fKey.fSlot, 1);
    EXPECT_EQ(note38[0].fStealingGroup, 1);
    EXPECT_EQ(note38[0].fKey.fChokeGroup, 0);
    // Group letters keep their case, and an empty choke group cell, as in this row, gives group 0.
    EXPECT_EQ(note38[0].fKey.fGroupToChoke, 'c');
    // Four key rows, four entries: three on note 36 and one on note 38, so no row was entered
    // twice or under another note.
    EXPECT_EQ(usedEntryCount(*globals), 4);

    // A gain value already there keeps its value; a missing one is made at 0.
    EXPECT_EQ(fStore->getFloat(keptGain), 0.7f);
    const int made = fStore->nameToId("NewGain");
    ASSERT_GE(made, 0);
    EXPECT_EQ(note38[0].fKey.fGainValueId, made);
    EXPECT_EQ(fStore->getType(made), 0);
    EXPECT_EQ(fStore->getFloat(made), 0.0f);
}

// Most texts are a valid beginning followed by the part that breaks, so the row in a message
// depends on which beginning was used.
TEST_F(KeymapTest, EveryErrorHasItsMessageAndCell)
{
    // Rows 1 to 3. Text added after ports starts at row 4, after slotHead at row 5 and after the
    // complete head at row 8. Blank and comment lines count as rows too, as the case that reports
    // row 4 after three such lines shows.
    const std::string ports = "OutPortName\nMain\t2\tL\tR\n---\n";
    const std::string slotHead = "KPSlotName\tVoiceStealingGroup\tMonoMix\tOH_L\tOH_R\n";
    const std::string slots = ports + slotHead + "Kick\tK\tL\n";
    const struct
    {
        std::string text;
        // Compared in full, spelling and punctuation included, so changing an error text means
        // changing it here as well. Messages without a row and column are expected to have none.
        std::string message;
    } cases[] = {
        {"",
         "Invalid KDSampler file format, non empty line with empty first item before first entry (row 1, column 1)"},
        {"\n// comment\n\n", "Invalid KDSampler file format, non empty line with empty first item before first entry "
                             "(row 4, column 1)"},
        {"\tOutPortName\n", "Invalid KDSampler file format, non empty line with empty first item before first entry "
                            "(row 1, column 1)"},
        {"OutPorts\n", "Invalid KDSampler file format (expected OutPortName)"},
        {"OutPortName\n\t2\tL\tR\n", "- (row 2, column 1)"},
        {"OutPortName\nMain\n", "Missing specification of number of Channels in KDSampler Port spec (row 2, column 2)"},
        {"OutPortName\nMain\ttwo\tL\n",
         "Missing specification of number of Channels in KDSampler Port spec (row 2, column 2)"},
        {"OutPortName\n\nMain\t2\tL\n",
         "Missing specification of ChannelName in KDSampler Port spec (row 3, column 4)"},
        {"OutPortName\nMain\t2\t\tR\n",
         "Missing specification of ChannelName in KDSampler Port spec (row 2, column 3)"},
        {"OutPortName\nMain\t1\tL\n", "Missing start of KPSlot configuration section (expexted ---)"},
        {"OutPortName\n---\n\n", "Missing start of KPSlot configuration section (expexted ---)"},
        {ports + "\tVoiceStealingGroup\tMonoMix\n", "- (row 4, column 1)"},
        {ports + "KPSlotName\t\tMonoMix\n", "- (row 4, column 2)"},
        {ports + "KPSlotName\tVoiceStealingGroup\n", "- (row 4, column 3)"},
        {ports + "SlotName\tVoiceStealingGroup\tMonoMix\n",
         "Invalid KDSampler file format (expected SampleSetName or KPSlotName)"},
        {ports + "SampleSetName\tGroup\tMonoMix\n", "Invalid KDSampler file format (expected VoiceStealingGroup)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMono\n", "Invalid KDSampler file format (expected MonoMix)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\tOH_L\n", "not used (row 4, column 5)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\t\tOH_R\n", "not used (row 4, column 4)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\tOH_R\tOH_L\n",
         "Invalid KDSampler file format (expected column naming ending with _R or _L)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\tOH_L\tRm_R\n",
         "Invalid KDSampler file format (expected matching columns)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\tX\tY\n",
         "Invalid KDSampler file format (expected matching columns)"},
        {ports + slotHead + "\tK\tL\n", "- (row 5, column 1)"},
        {ports + slotHead + "Kick\n", "Missing column for voice stealing group (row 5, column 2)"},
        {ports + slotHead + "Kick\tK\tL\t\tR\n", "-not used- (row 5, column 4)"},
        {ports + slotHead + "Kick\tK\tL\tL\tR\tL\n",
         "Could not map Channel:3 (ChannelRef:L), missing ChannelName in header! (KPSlot Configuration)"},
        {ports + "KPSlotName\tVoiceStealingGroup\tMonoMix\nKick\tK\tL\n",
         "Could not map Channel:0 (ChannelRef:L), missing ChannelName in header! (KPSlot Configuration)"},
        {ports + slotHead + "Kick\tK\tL\tOH\n", "Missing Channel:1 ChannelRef:OH in KPSlot Configuration"},
        {slots, "Missing start of keymap section (expexted ---)"},
        {slots + "---\n", "Missing start of keymap section (expexted ---)"},
        {kKeymapHead + "\tKick\tH\n",
         "Invalid keymap file format (invalid / missing midi-note column) (row 8, column 1)"},
        {kKeymapHead + "x\tKick\tH\n",
         "Invalid keymap file format (invalid / missing midi-note column) (row 8, column 1)"},
        {kKeymapHead + "()\tKick\tH\n",
         "Invalid keymap file format (invalid / missing midi-note column) (row 8, column 1)"},
        {kKeymapHead + "36\n",
         "Invalid keymap file format (invalid / missing kit-piece slot column) (row 8, column 2)"},
        {kKeymapHead + "36\tKick\n",
         "Invalid keymap file format (invalid / missing stroke type column) (row 8, column 3)"},
        {kKeymapHead + "36\tSnare\tH\n", "Invalid keymap file format (unknown kit-piece) (row 8, column 2)"},
        {kKeymapHead + "36\tKick\tHits\n", "Invalid keymap file format (stroke type too long) (row 8, column 3)"},
        {kKeymapHead + "36\tKick\tH\tAB\n", "Invalid keymap file format (invalid group) (row 8, column 4)"},
        {kKeymapHead + "36\tKick\tH\t1\n", "Invalid keymap file format (invalid group) (row 8, column 4)"},
        {kKeymapHead + "36\tKick\tH\tA\t<\n", "Invalid keymap file format (invalid group) (row 8, column 5)"},
        {kKeymapHead + "36\tKick\tH\tA\t<<B\n", "Invalid keymap file format (invalid group) (row 8, column 5)"},
        {kKeymapHead + "36\tKick\tH\t-\t-\t-\tC7 \n", "Invalid keymap file format (CCGain must start with CC)"},
        {kKeymapHead + "36\tKick\tH\t-\t-\t-\tCC7\n", "Invalid keymap file format (CCGain: expected space 1)"},
        {kKeymapHead + "36\tKick\tH\t-\t-\t-\tCCx \n", "Invalid keymap file format (CCGain: invalid CC number)"},
        {kKeymapHead + "36\tKick\tH\t-\t-\t-\tCC7 INVGAMMA 2\n",
         "Invalid keymap file format (CCGain: expected space 2)"},
        {kKeymapHead + "36\tKick\tH\t-\t-\t-\tCC7 X\n", "Invalid keymap file format (CCGain: expected \"GAMMA \")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// The base name is the header cell without its last two characters: "OH_L" and "OH_R" give "OH",
// while "_L" and "ab" leave an empty name. Each pair of columns adds one name.
TEST_F(KeymapTest, HeaderPairsGiveTheirBaseNames)
{
    const struct
    {
        std::string pairs;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"\tOH_L\tOH_R\tRoom_L\tRoom_R", {"OH", "Room"}},
        // Names of at most two characters are not checked for their ending.
        {"\t_L\t_R", {""}},
        {"\tab\tcd", {""}},
    };
    for (const auto& c : cases) {
        // The shortest keymap that still loads: no ports, no slots and a key section with nothing
        // but its header. Only the pair columns vary.
        load("OutPortName\n---\nKPSlotName\tVoiceStealingGroup\tMonoMix" + c.pairs + "\n---\nNote\n");
        EXPECT_EQ(fPairNames, c.names) << c.pairs;
    }
}

// Brackets mark a companion and are taken off first. The number then splits at the thousands:
// 10036 is channel 10 and note 36, 1300 is channel 1 and note 300. A negative number stays whole
// on channel 0, so -5 is note -5.
TEST_F(KeymapTest, NoteCellsGiveChannelNoteAndCompanion)
{
    const struct
    {
        std::string cell;
        int channel;
        int note; // outside 0..127: the key reaches no note entry
        bool companion;
    } cases[] = {
        {"36", 0, 36, false},    {"(36)", 0, 36, true},   {"10036", 10, 36, false},  {"1036", 1, 36, false},
        {"(1036)", 1, 36, true}, {"127", 0, 127, false},  {"0", 0, 0, false},        {"128", 0, 128, false},
        {"129", 0, 129, false},  {"1300", 1, 300, false}, {"10300", 10, 300, false}, {"1128", 1, 128, false},
        {"-5", 0, -5, false},    {"(-5)", 0, -5, true},
    };
    for (const auto& c : cases) {
        // After a plain 36, so that a row on note 36 comes second.
        const auto globals = load(kKeymapHead + "36\tKick\tH\n" + c.cell + "\tKick\tX\n");
        // Looked up by stroke type in the multimap, which also holds keys whose note lies outside
        // 0..127. The note table has no entry for those, so the channel and companion flag could
        // not be checked there.
        const auto tested = std::find_if(globals->fKeyMultimap.begin(), globals->fKeyMultimap.end(),
                                         [](const auto& item) { return std::string(item.second.fStrokeType) == "X"; });
        ASSERT_NE(tested, globals->fKeyMultimap.end()) << c.cell;
        EXPECT_EQ(tested->first, c.note) << c.cell;
        EXPECT_EQ(tested->second.fChannel, c.channel) << c.cell;
        EXPECT_EQ(tested->second.fCompanion, c.companion) << c.cell;
        const bool sounds = c.note >= 0 && c.note < scAEGlobals::kNoteCount;
        // The plain row on note 36 accounts for one entry in each case; the tested key adds a
        // second only if its note has a place in the table.
        EXPECT_EQ(usedEntryCount(*globals), sounds ? 2 : 1) << c.cell;
        if (sounds) {
            // On note 36 the tested key shares the note with the plain row and follows it, so it
            // is the last entry; on another note it is the only one.
            EXPECT_STREQ(entries(*globals, c.note).back().fKey.fStrokeType, "X") << c.cell;
        }
    }
}

// A stroke type of three digits replaces the group cells with a group computed from slot, channel
// and note. "036" on cell 1036 of Tom, the slot with index 1, gives 1 * 17 + 1 = 18, then 18 * 128
// + 36 + 256 = 2596. The rows on notes 0 to 2 use slot 0 and channel 0, so only the note and the
// offset remain.
TEST_F(KeymapTest, NumericStrokeTypesChokeTheirOwnNote)
{
    const std::string text = cKeymapBuilder()
                                 .port("Main", {"L", "R"})
                                 .pair("OH")
                                 .slot("Kick", "K", {"L"})
                                 .slot("Tom", "T", {"L"})
                                 .key({"0", "Kick", "000", "A", "<B"})
                                 .key({"1", "Kick", "001"})
                                 .key({"2", "Kick", "002"})
                                 .key({"1036", "Tom", "036", "Z", "Y"})
                                 .key({"36", "Tom", "36", "Z", "Y"})
                                 .text();
    const auto globals = load(text);
    const struct
    {
        int note;
        // Position within the note's entries. Both Tom rows are on note 36, in row order: 0 is the
        // one from 1036, 1 the one with the two-digit stroke type.
        size_t entry;
        int chokeGroup;
        // The row on note 0 has "<B" in its cell, yet expects 1 here and no choke by level, so
        // nothing of that cell is used.
        int groupToChoke;
    } cases[] = {
        {0, 0, 256, 1},
        {1, 0, 257, 0},
        {2, 0, 258, 0},
        {36, 0, 36 + (17 + 1) * 128 + 256, 0},
        // Two digits are a plain stroke type: the group cells count.
        {36, 1, 'Z', 'Y'},
    };
    for (const auto& c : cases) {
        const auto& key = globals->fNoteTable[static_cast<size_t>(c.note)][c.entry].fKey;
        EXPECT_EQ(key.fChokeGroup, c.chokeGroup) << c.note;
        EXPECT_EQ(key.fGroupToChoke, c.groupToChoke) << c.note;
        EXPECT_FALSE(key.fChokeByLevel) << c.note;
    }
}

// A cell is "CC", a number closed by a blank, optionally "INV" with its own blank, and optionally
// "GAMMA " with a value. The blank after the number is required even when nothing follows. The
// number must lie in 0..127; gamma must be finite, not negative and within the range of a float,
// which 1e300 is not.
TEST_F(KeymapTest, ControllerGainCells)
{
    const struct
    {
        std::string cell;
        // With a message set, the three fields after it are placeholders and are not compared.
        std::string message; // empty: loads
        int number;
        bool inverted;
        float gamma;
    } cases[] = {
        {"CC7 ", "", 7, false, 1.0f},
        {"CC7 INV ", "", 7, true, 1.0f},
        {"CC7 INV GAMMA 2", "", 7, true, 2.0f},
        {"CC7 GAMMA 0.5", "", 7, false, 0.5f},
        {"CC0 GAMMA 0", "", 0, false, 0.0f},
        {"CC127 ", "", 127, false, 1.0f},
        {"CC 7 ", "", 7, false, 1.0f},
        {"CC7", "Invalid keymap file format (CCGain: expected space 1)", 0, false, 0},
        {"CC1270 ", "Invalid keymap file format (CCGain: expected space 1)", 0, false, 0},
        {"CC7 INVGAMMA 2", "Invalid keymap file format (CCGain: expected space 2)", 0, false, 0},
        {"CC7 INV", "Invalid keymap file format (CCGain: expected space 2)", 0, false, 0},
        {"CC7 X", "Invalid keymap file format (CCGain: expected \"GAMMA \")", 0, false, 0},
        {"CC7 GAMMA", "Invalid keymap file format (CCGain: expected \"GAMMA \")", 0, false, 0},
        // The first blank at position 3 to 5 ends the number.
        {"CC  7 ", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CCx ", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC999 ", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC128 ", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC-1 ", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC7 GAMMA x", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC7 GAMMA -1", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC7 GAMMA nan", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC7 GAMMA inf", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"CC7 GAMMA 1e300", "Invalid keymap file format (CCGain: invalid CC number)", 0, false, 0},
        {"C7 ", "Invalid keymap file format (CCGain must start with CC)", 0, false, 0},
        {"CC", "Invalid keymap file format (CCGain must start with CC)", 0, false, 0},
    };
    for (const auto& c : cases) {
        // The three "-" cells stand for choke group, group to choke and gain value, which puts the
        // tested cell in the seventh column. Positions in the cell count from 0: "CC127 " has its
        // blank at 5, the last place allowed, while "CC1270 " has it at 6 and is refused.
        const std::string text = kKeymapHead + "36\tKick\tH\t-\t-\t-\t" + c.cell + "\n";
        if (!c.message.empty()) {
            EXPECT_EQ(failure(text), c.message) << c.cell;
            continue;
        }
        const auto globals = load(text);
        const auto& key = globals->fNoteTable[36][0].fKey;
        EXPECT_EQ(key.fControllerNumber, c.number) << c.cell;
        EXPECT_EQ(key.fControllerInverted, c.inverted) << c.cell;
        EXPECT_EQ(key.fControllerGamma, c.gamma) << c.cell;
    }
}

// Blank lines after the header are not keys, and a key section without rows is valid, unlike one
// without its header, which the error cases above refuse.
TEST_F(KeymapTest, KeymapSectionWithOnlyItsHeaderHasNoKeys)
{
    const auto globals = load(kKeymapHead + "\n\n");
    EXPECT_TRUE(globals->fKeyMultimap.empty());
    EXPECT_EQ(usedEntryCount(*globals), 0);
    // An unused entry has the stealing group -1, so it cannot be taken for group 0, the group of
    // the first slot.
    EXPECT_EQ(globals->fNoteTable[36][0].fStealingGroup, -1);
    EXPECT_EQ(globals->fSlots[0]->fStrokeTypeCount, 0);
}

// Note 40 gets 30 keys, six more than fit, and note 41 exactly 24, so both sides of the limit are
// covered.
TEST_F(KeymapTest, NoteWithMoreKeysThanTheTableKeepsTheFirstAndSaysSo)
{
    std::string text = kKeymapHead;
    // The stroke types "0" to "29" number the rows. They have at most two digits, so they count as
    // plain stroke types, and they differ, which lets the check below see which keys were kept.
    for (int k = 0; k < 30; ++k)
        text += "40\tKick\t" + std::to_string(k) + "\n";
    // Equal rows are not merged: each of the 24 takes an entry of its own.
    for (int k = 0; k < 24; ++k)
        text += "41\tKick\tH\n";
    // Switched on before the load so that the message is written, and off again once the lines are
    // read, because the setting is not part of the fixture and would carry over into later tests.
    QIM::infoTracing(true);
    DravelTest::cTraceCapture trace;
    const auto globals = load(text);
    const auto lines = trace.linesContaining("more than 24 keys");
    QIM::infoTracing(false);

    const auto note40 = entries(*globals, 40);
    ASSERT_EQ(note40.size(), 24u);
    // Row order, not text order, decides what is kept: sorted as text, "10" would come before "2".
    for (size_t k = 0; k < note40.size(); ++k)
        EXPECT_EQ(std::string(note40[k].fKey.fStrokeType), std::to_string(k));
    EXPECT_EQ(entries(*globals, 41).size(), 24u);
    // One line for the whole note, not one for each of the six keys left out, and none for note
    // 41, which is full but not over the limit.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Keymap: more than 24 keys for note 40, the rest are ignored"), std::string::npos);
}

} // namespace
