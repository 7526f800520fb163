// Values across live stores through a window: the calling window's store and extra stores made in the process
// stand for the other plug-in instances.

#include "dravel/DravelGUI/audioprocs/MidiInstancesProcs.h"

#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/SequencerData.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"
#include "platform/common/model/ModelHelpers.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// One track of notes on a channel, every 240 ticks at division 480.
cMidiFile instancesFile(int channel, int notes)
{
    cMidiFile file;
    file.fDivision = 480;
    file.fTracks.resize(1);
    for (int k = 0; k < notes; ++k) {
        // A note-on comes 240 ticks after the event before it and its note-off 120 later, so the
        // notes start at 240, 600 and so on. The channel is or-ed into the status and must be 0 to
        // 15.
        file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(240, uint8_t(0x90 | channel), uint8_t(36 + k), 90));
        file.fTracks[0].fEvents.push_back(cMidiFileTrack::makeEvent(120, uint8_t(0x80 | channel), uint8_t(36 + k), 0));
    }
    return file;
}

cMidiFile instancesParsed(const std::string& hex)
{
    cMidiFile file;
    cMidiParserReadTextMem in(hex.c_str());
    // The outcome of load is not looked at: broken text gives the file as far as it was read,
    // which the merge cases take as their expectation.
    file.load(&in);
    return file;
}

// fStore is the calling instance, and cases add others beside it. Further stores may be alive in
// the process, so tests count relative to a number taken first or compare just the end of a result
// array.
class MidiInstancesProcs : public cAudioProcsTest
{
protected:
    MidiInstancesProcs() : fWindow(makeWindow()) {}

    LuaValueList run(const std::string& name, LuaValueList args = {}) { return call(*fWindow, name, std::move(args)); }
    static void setTextOf(const Model::pStore& store, const char* name, const std::string& text)
    {
        // An unknown name gives a negative id and is then created as text, so a case that needs
        // the name absent from a store must not call this for it.
        int id = store->nameToId(name);
        if (id < 0)
            id = store->create(name, 1);
        store->setData(id, text.c_str(), -1);
    }
    static std::string textOf(const Model::pStore& store, const char* name)
    {
        std::string out;
        return store->getString(store->nameToId(name), out);
    }
    // The last n entries of a result array: the stores this case made, in the order it made them.
    static std::vector<LuaValue> tail(const LuaValue& array, size_t n)
    {
        std::vector<LuaValue> values;
        for (const auto& [key, value] : array.asTable())
            values.push_back(value);
        // With fewer than n entries the whole array comes back, so the comparison fails instead of
        // the iterator starting before the beginning.
        return n <= values.size() ? std::vector<LuaValue>(values.end() - static_cast<std::ptrdiff_t>(n), values.end())
                                  : values;
    }

    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(MidiInstancesProcs, MergesMidiOfEveryInstanceIntoTheCallingOne)
{
    setTextOf(fStore, "Merged", MidiFileToHexText(instancesFile(0, 3)));
    // Taken before the extra stores are made, so that the later checks can expect exactly two
    // more.
    const double alone = fStore->getInstanceCount();
    EXPECT_EQ(run("getNumberOfPlugInstances"), (LuaValueList{alone}));
    // Holds for a single live store: there is nothing to merge, and the text must come out
    // unchanged.
    if (alone == 1) {
        const std::string before = textOf(fStore, "Merged");
        EXPECT_EQ(run("mergeMidiOfAllPlugInstances", {"Merged"}), (LuaValueList{1.0}));
        EXPECT_EQ(textOf(fStore, "Merged"), before);
    }

    // The order of creation matters: the expected file below adds the tracks of fStore, then
    // other, then third.
    const Model::pStore other = ModelStore_createInstance(4096);
    const Model::pStore third = ModelStore_createInstance(4096);
    EXPECT_EQ(run("getNumberOfPlugInstances"), (LuaValueList{alone + 2}));
    const struct
    {
        // One text per store. An empty one brings no tracks, but its store still counts in the
        // returned number.
        std::string mine, others, thirds;
    } merges[] = {
        {MidiFileToHexText(instancesFile(0, 3)), MidiFileToHexText(instancesFile(1, 2)), ""},
        {MidiFileToHexText(instancesFile(0, 3)), "", MidiFileToHexText(instancesFile(0, 3))},
        // Text that stops being MIDI halfway adds what the parser read.
        {MidiFileToHexText(instancesFile(0, 3)), MidiFileToHexText(instancesFile(2, 4)).substr(0, 70), "zz"},
        {"", MidiFileToHexText(instancesFile(1, 2)), ""},
    };
    for (const auto& merge : merges) {
        setTextOf(fStore, "Merged", merge.mine);
        setTextOf(other, "Merged", merge.others);
        setTextOf(third, "Merged", merge.thirds);
        EXPECT_EQ(run("mergeMidiOfAllPlugInstances", {"Merged"}), (LuaValueList{alone + 2}));
        cMidiFile expected;
        for (const std::string* text : {&merge.mine, &merge.others, &merge.thirds})
            if (!text->empty()) {
                // The first text that yields a track becomes the base, division included, and
                // later ones add their tracks to it. When mine is empty, the file from others
                // takes that role.
                if (expected.fTracks.empty())
                    expected = instancesParsed(*text);
                else
                    expected.addTracksFrom(instancesParsed(*text));
            }
        expected.convertToFormat0(0xffff, true);
        EXPECT_EQ(textOf(fStore, "Merged"), MidiFileToHexText(expected));
        EXPECT_EQ(instancesParsed(textOf(fStore, "Merged")).fTracks.size(), 1u);
        // The merge reads the other stores but must not write to them.
        EXPECT_EQ(textOf(other, "Merged"), merge.others);
    }
    // Nothing with a track anywhere: the value stays.
    for (const Model::pStore& store : {fStore, other, third})
        setTextOf(store, "Merged", "");
    run("mergeMidiOfAllPlugInstances", {"Merged"});
    EXPECT_EQ(textOf(fStore, "Merged"), "");
}

TEST_F(MidiInstancesProcs, ValuesInAllInstances)
{
    const Model::pStore other = ModelStore_createInstance(4096);
    const Model::pStore third = ModelStore_createInstance(4096);
    // third stays without Level, and other without Name, to show how a store lacking the name is
    // handled. 0.25 and 0.5 are exact in binary, so floats and Lua's doubles compare equal.
    for (const Model::pStore& store : {fStore, other})
        store->setFloat(store->create("Level", 0), 0.25f);
    setTextOf(fStore, "Name", "mine");
    setTextOf(third, "Name", "third's");

    // A store without the value still takes its place in the array, so positions keep matching
    // stores: 0.0 stands in for a number, an empty string for text.
    EXPECT_EQ(tail(run("getFromAllInstances", {"Level"}).at(0), 3), (std::vector<LuaValue>{0.25, 0.25, 0.0}));
    EXPECT_EQ(tail(run("getFromAllInstances", {"Name"}).at(0), 3), (std::vector<LuaValue>{"mine", "", "third's"}));

    run("setInAllInstances", {"Level", 0.5});
    EXPECT_EQ(other->getFloat(other->nameToId("Level")), 0.5f);
    // Setting skips a store that lacks the name and does not create it there.
    EXPECT_LT(third->nameToId("Level"), 0);
    // A string that reads as a number stays text.
    run("setInAllInstances", {"Level", "12"});
    // The string turns the value from type 0 into type 1, so the store lacking it is now reported
    // as an empty string instead of 0.0.
    EXPECT_EQ(other->getType(other->nameToId("Level")), 1);
    EXPECT_EQ(textOf(other, "Level"), "12");
    EXPECT_EQ(tail(run("getFromAllInstances", {"Level"}).at(0), 3), (std::vector<LuaValue>{"12", "12", ""}));

    // Names the calling store does not hold, and missing arguments.
    const struct
    {
        const char* proc;
        LuaValueList args;
        const char* error;
    } refusals[] = {
        {"getFromAllInstances", {"Nope"}, "No such model param: Nope"},
        {"setInAllInstances", {"Nope", 1.0}, "No such model param: Nope"},
        {"mergeMidiOfAllPlugInstances", {"Nope"}, "No such model param: Nope"},
        {"setInAllInstances", {"Level"}, "proc setInAllInstances: argument 2 is missing (1 given)"},
        {"setRecordedMidiEventsFromMidiText",
         {},
         "proc setRecordedMidiEventsFromMidiText: argument 1 is missing (0 given)"},
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(failure(*fWindow, refusal.proc, refusal.args), refusal.error) << refusal.proc;
}

TEST_F(MidiInstancesProcs, RecordedMidiEventsFromMidiText)
{
    const auto recorded = [&] {
        std::vector<cZVSequencerEvent> events;
        Model::readRecords(fStore, fStore->nameToId("RecordedMidiEvents"), events);
        std::vector<std::tuple<int, int, int, int>> list;
        for (const cZVSequencerEvent& e : events)
            list.emplace_back(e.position, e.status, e.data1, e.data2);
        return list;
    };
    // Positions add up the deltas: 240, then 360, 600 and 720. Statuses 0x93 and 0x83 carry the
    // channel number 3 passed here.
    run("setRecordedMidiEventsFromMidiText", {MidiFileToHexText(instancesFile(3, 2))});
    // Absolute ticks of the file's division 480, not scaled.
    EXPECT_EQ(recorded(), (std::vector<std::tuple<int, int, int, int>>{
                              {240, 0x93, 36, 90}, {360, 0x83, 36, 0}, {600, 0x93, 37, 90}, {720, 0x83, 37, 0}}));

    // The first track alone counts: with an empty one put in front, the notes in the track behind
    // it give no events.
    cMidiFile firstEmpty = instancesFile(0, 2);
    firstEmpty.fTracks.insert(firstEmpty.fTracks.begin(), cMidiFileTrack());
    for (const std::string& text : {std::string(), MidiFileToHexText(firstEmpty), std::string("4D5468"),
                                    MidiFileToHexText(instancesFile(3, 2)).substr(0, 60)}) {
        // Fills the value first, so that an empty result shows the second run cleared it rather
        // than left it alone.
        run("setRecordedMidiEventsFromMidiText", {MidiFileToHexText(instancesFile(3, 2))});
        run("setRecordedMidiEventsFromMidiText", {text});
        EXPECT_TRUE(recorded().empty()) << text;
    }
}

TEST_F(MidiInstancesProcs, SendMidiEventAppendsThroughAnOptionalFilterMap)
{
    using tSent = std::vector<std::tuple<int, int, int, int>>;
    const auto sent = [&] {
        std::vector<cZVSequencerEvent> events;
        Model::readRecords(fStore, fStore->nameToId("Injected"), events);
        tSent list;
        for (const cZVSequencerEvent& e : events)
            list.emplace_back(e.position, e.status, e.data1, e.data2);
        return list;
    };
    fStore->create("Injected", 1);
    run("sendMidiEvent", {"Injected", 5.0, 0x99, 36.0, 100.0});
    EXPECT_EQ(sent(), (tSent{{5, 0x99, 36, 100}}));
    // Status and data are cut to their low bytes: 0x189 becomes 0x89, and 292 - 256 = 36.
    run("sendMidiEvent", {"Injected", 6.0, 0x189, 292.0, 0.0});
    run("sendMidiEvent", {"Injected", 7.0, 0xB0, 4.0, 64.0});
    // Handle -1 leaves the event as it is, the same as giving no handle.
    run("sendMidiEvent", {"Injected", 8.0, 0x90, 40.0, 90.0, -1.0});
    EXPECT_EQ(sent(), (tSent{{5, 0x99, 36, 100}, {6, 0x89, 36, 0}, {7, 0xB0, 4, 64}, {8, 0x90, 40, 90}}));

    // One map: handle 1 is outside and ignored; through handle 0 a note without a kit note is kept on channel
    // 16, and one whose master note maps back comes out as the kit note on channel 1.
    auto& maps = cAudioProcsState::of(*fWindow).fMidiFilterMaps;
    // Pushed straight into the window's state, where its index 0 is the handle the proc looks up.
    maps.push_back(std::make_shared<cMidiFilterMapWithModel>(fStore, "Send_", audioProcsMasterMap().c_str()));
    fStore->setData(fStore->nameToId("Injected"), nullptr, 0);
    run("sendMidiEvent", {"Injected", 0.0, 0x90, 50.0, 90.0, 1.0});
    // No key leads to note 50 yet, so 0x90 becomes 0x9F and the note stays 50. After the key
    // change below the same note comes out as 40.
    run("sendMidiEvent", {"Injected", 1.0, 0x90, 50.0, 90.0, 0.0});
    fStore->setFloat(fStore->nameToId("Send_MAP_KeyMap_040"), 20); // entry 20 plays note 50
    run("sendMidiEvent", {"Injected", 2.0, 0x99, 50.0, 90.0, 0.0});
    // Made after the key change, so it starts with entry 20 at key 040, while the map behind
    // handle 0 has to notice the change.
    cMidiFilterMapWithModel oracle(fStore, "Send_", audioProcsMasterMap().c_str());
    PlugWrap::cMidiEvent mapped{2, 0x99, 50, 90, 0};
    // unmapEvent rewrites the event in place. If it found no kit note, comparing against mapped
    // would prove little, so the case stops here.
    ASSERT_TRUE(oracle.filter().unmapEvent(mapped));
    EXPECT_EQ(sent(), (tSent{{0, 0x90, 50, 90}, {1, 0x9F, 50, 90}, {2, mapped.fStatus, mapped.fData1, mapped.fData2}}));
    // Agreeing with the direct filter is not enough: this pins the result itself, 50 to 40.
    EXPECT_EQ(mapped.fData1, 40);

    EXPECT_EQ(failure(*fWindow, "sendMidiEvent", {"Nope", 0.0, 0x90, 1.0, 1.0}), "No such model param: Nope");
    EXPECT_EQ(failure(*fWindow, "sendMidiEvent", {"Injected", 0.0, 0x90, 1.0}),
              "proc sendMidiEvent: argument 5 is missing (4 given)");
    // Still the three mapped sends: the refused calls appended nothing.
    EXPECT_EQ(sent().size(), 3u);
}

} // namespace
} // namespace DravelTest
