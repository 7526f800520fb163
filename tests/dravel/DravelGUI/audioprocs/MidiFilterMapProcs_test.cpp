// The scripts' filter maps through a window: handles, the maps over players' event values against the filter run
// directly, and trigger presets made from MIDI files.

#include "dravel/DravelGUI/audioprocs/MidiFilterMapProcs.h"

#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/SequencerData.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"
#include "platform/common/model/ModelHelpers.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using tFilterMapEvents = std::vector<std::tuple<int, int, int, int>>; // time, status, data 1, data 2 in list order

// Inputs and results go straight through fStore while the procs run through the window.
// filteredDirectly runs the same filter without a proc, so a mismatch points at how the proc
// reads, picks the length or writes.
class MidiFilterMapProcs : public cAudioProcsTest
{
protected:
    MidiFilterMapProcs() : fWindow(makeWindow())
    {
        // Type 0 holds float values, type 1 text and event data. The names are made up front
        // because the procs refuse a name the store does not hold.
        for (const char* name : {"P_LengthPPQ", "P_TempoBPM"})
            fStore->create(name, 0);
        for (const char* name : {"P_Trig", "Src", "Dst", "Copy"})
            fStore->create(name, 1);
    }

    LuaValueList run(const std::string& name, LuaValueList args = {}) { return call(*fWindow, name, std::move(args)); }
    // Replaces the whole value; an empty list leaves it without events, which the refusal cases
    // use to spot a stray write.
    void setEvents(const char* name, const tFilterMapEvents& list)
    {
        std::vector<cZVSequencerEvent> events;
        for (const auto& [time, status, data1, data2] : list)
            events.push_back({time, uint8_t(status), uint8_t(data1), uint8_t(data2), 0});
        const std::string bytes = encodeSequencerEvents(events.data(), static_cast<int>(events.size()));
        fStore->setData(fStore->nameToId(name), bytes.data(), static_cast<int>(bytes.size()));
    }
    tFilterMapEvents eventsOf(const char* name)
    {
        std::vector<cZVSequencerEvent> events;
        Model::readRecords(fStore, fStore->nameToId(name), events);
        tFilterMapEvents list;
        for (const cZVSequencerEvent& e : events)
            list.emplace_back(e.position, e.status, e.data1, e.data2);
        return list;
    }
    // What a map made now with that prefix makes of the events.
    tFilterMapEvents filteredDirectly(const std::string& prefix, const tFilterMapEvents& list, int length,
                                      bool perEvent)
    {
        // Built at the time of the call, so it reads keys changed since the window's own map was
        // made, which that older map has to pick up by itself.
        cMidiFilterMapWithModel map(fStore, prefix, audioProcsMasterMap().c_str());
        std::vector<PlugWrap::cMidiEvent> events;
        for (const auto& [time, status, data1, data2] : list)
            events.push_back({time, uint8_t(status), uint8_t(data1), uint8_t(data2), 0});
        map.filter().processEvents(length, events, perEvent);
        tFilterMapEvents out;
        for (const PlugWrap::cMidiEvent& e : events)
            out.emplace_back(e.fTime, e.fStatus, e.fData1, e.fData2);
        return out;
    }
    // Saves to real MIDI bytes under the user kind and path that the scripts pass, so the proc's
    // own loading is part of the test.
    void putMidi(const char* path, const cMidiFile& file)
    {
        std::vector<unsigned char> bytes;
        cMidiParserWriteStreamMem out(bytes);
        file.save(&out);
        fGlobals->saveRawResource("user", path, false, reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), false);
    }

    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(MidiFilterMapProcs, MapsAreHandlesAndFilterEventValues)
{
    // A handle is the map's index in order of creation, counted from 0 and returned as a Lua
    // number.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(run("createMidiFilterMap", {"Map" + std::to_string(k), audioProcsMasterMap()}),
                  (LuaValueList{double(k)}));
    EXPECT_EQ(cAudioProcsState::of(*fWindow).fMidiFilterMaps.size(), 3u);

    // Kit notes 36, 38 and 50 on channel 10 with the hi-hat pedal; note 60 has no entry.
    const tFilterMapEvents source = {{0, 0x99, 36, 100}, {0, 0x99, 50, 80},   {120, 0xB9, 4, 90},
                                     {240, 0x99, 38, 0}, {480, 0x99, 60, 70}, {960, 0x89, 50, 0}};
    // The expected events come from a run with length 1919, so the proc has to cut the fraction,
    // not round up to 1920.
    fStore->setFloat(fStore->nameToId("P_LengthPPQ"), 1919.9f);
    setEvents("Src", source);
    // Changes the scripts make after a map was made apply at its next use.
    const std::pair<const char*, float> keys[] = {
        {"Map1_MAP_KeyMap_040", 20}, {"Map1_MAP_KeyMap_036", 6}, {"Map2_MAP_KeyMap_050", 8}};
    for (const auto& [key, entry] : keys)
        fStore->setFloat(fStore->nameToId(key), entry);

    const struct
    {
        double handle;
        bool perEvent;
        const char* prefix;
    } passes[] = {{1.0, true, "Map1_"}, {2.0, false, "Map2_"}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.prefix);
        // An empty copy name means no copy, so this marker text has to survive the run.
        setText("Copy", "kept");
        run("filterMapMidiFile", {pass.handle, "Src", "Dst", "P", pass.perEvent, ""});
        const tFilterMapEvents expected = filteredDirectly(pass.prefix, source, 1919, pass.perEvent);
        EXPECT_EQ(eventsOf("Dst"), expected);
        // Guards the check above: if the filter left the events alone, a proc that just copied Src
        // to Dst would pass too.
        EXPECT_NE(expected, source);
        EXPECT_EQ(text("Copy"), "kept");
    }
    EXPECT_EQ(number("P_LengthPPQ"), 1919.9f);
    // Per-event mode unmaps: the master notes of entries 20 and 6 come back as kit notes 40 and 36 on channel 1.
    run("filterMapMidiFile", {1.0, "Src", "Dst", "P", true, "Copy"});
    EXPECT_EQ(eventsOf("Copy"), source);
    const tFilterMapEvents unmapped = eventsOf("Dst");
    // Follow the source's note 50 with velocity 80: entry 20 plays 50 and key 040 now points at
    // 20, so 0x99, 50 comes out as 0x90, 40.
    EXPECT_TRUE(std::any_of(unmapped.begin(), unmapped.end(),
                            [](const auto& e) { return std::get<1>(e) == 0x90 && std::get<2>(e) == 40; }));

    // Handles never given, and unknown names: refused, the destination untouched.
    setEvents("Dst", {});
    // Five arguments are enough for filterMapMidiFile, as the copy name may be left out. The
    // length's name is built from the prefix, hence Nobody_LengthPPQ.
    const struct
    {
        LuaValueList args;
        std::string error;
    } refusals[] = {
        {{3.0, "Src", "Dst", "P", true}, "invalid filter map handle: 3"},
        {{-1.0, "Src", "Dst", "P", true}, "invalid filter map handle: -1"},
        {{0.0, "Nope", "Dst", "P", true}, "No such model param: Nope"},
        {{0.0, "Src", "Nope", "P", true}, "No such model param: Nope"},
        {{0.0, "Src", "Dst", "Nobody", true}, "No such model param: Nobody_LengthPPQ"},
        {{0.0, "Src", "Dst", "P", true, "Nope"}, "No such model param: Nope"},
        {{0.0, "Src", "Dst", "P"}, "proc filterMapMidiFile: argument 5 is missing (4 given)"},
        {{"Map", 1.0}, "Type mismatch: 'string' was expected but 'number' was found."},
        {{"Map"}, "proc createMidiFilterMap: argument 2 is missing (1 given)"},
    };
    for (const auto& refusal : refusals) {
        // The argument count picks the proc: rows with one or two go to createMidiFilterMap, so a
        // filterMapMidiFile row added here needs at least three.
        const std::string proc = refusal.args.size() <= 2 ? "createMidiFilterMap" : "filterMapMidiFile";
        EXPECT_EQ(failure(*fWindow, proc, refusal.args), refusal.error);
    }
    EXPECT_TRUE(eventsOf("Dst").empty());
    EXPECT_EQ(cAudioProcsState::of(*fWindow).fMidiFilterMaps.size(), 3u);
}

TEST_F(MidiFilterMapProcs, TriggerPresetsFromMidiFiles)
{
    // One track at division 480: times stay in the file's ticks.
    const auto file = [](std::vector<std::tuple<uint32_t, int, int, int>> events) {
        cMidiFile midi;
        midi.fDivision = 480;
        midi.fTracks.resize(1);
        // The first number is the delta from the previous event, not a position: 0, 480, 480, 959
        // in the groove becomes 0, 480, 960 and 1919.
        for (const auto& [delta, status, data1, data2] : events)
            midi.fTracks[0].fEvents.push_back(
                cMidiFileTrack::makeEvent(delta, uint8_t(status), uint8_t(data1), uint8_t(data2)));
        return midi;
    };
    // Velocities 99 and 100 lie on either side of the threshold 100 used below, and the last
    // event, at 1919, is one tick short of where the length steps up.
    const cMidiFile groove = file({{0, 0x99, 36, 99}, {480, 0x99, 42, 100}, {480, 0xB9, 4, 120}, {959, 0x89, 36, 0}});
    putMidi("groove.mid", groove);
    // An event exactly at 1920 already needs the next block: 1920 / 1920 * 1920 + 1920 gives 3840,
    // while 1919 gives 1920.
    putMidi("at1920.mid", file({{0, 0x99, 36, 99}, {1920, 0x89, 36, 0}}));
    putMidi("empty.mid", file({}));
    // Deltas whose sum passes 2^32 ticks: the sum wraps as an unsigned 32-bit value.
    std::vector<std::tuple<uint32_t, int, int, int>> longOnes(17, {0x0FFFFFFF, 0x99, 36, 90});
    putMidi("long.mid", file(longOnes));
    // The product is taken in 64 bits and then cut: 4563402735 - 4294967296 leaves 268435439.
    const uint32_t wrapped = uint32_t(17u * 0x0FFFFFFFull);

    const struct
    {
        const char* path;
        // low and high are notes written into data 1, whatever the status; high goes to events
        // whose data 2 reaches the threshold. With threshold 100, 99 gives 38 and 100 gives 40,
        // and the controller value 120 counts too. A high of 0 turns the split off. Notes are low
        // bytes: 294 - 256 = 38.
        double low, high, threshold;
        tFilterMapEvents events;
        float length;
    } presets[] = {
        {"groove.mid",
         38,
         0,
         100,
         {{0, 0x99, 38, 99}, {480, 0x99, 38, 100}, {960, 0xB9, 38, 120}, {1919, 0x89, 38, 0}},
         1920},
        {"groove.mid",
         38,
         40,
         100,
         {{0, 0x99, 38, 99}, {480, 0x99, 40, 100}, {960, 0xB9, 40, 120}, {1919, 0x89, 38, 0}},
         1920},
        {"groove.mid",
         294,
         0,
         0,
         {{0, 0x99, 38, 99}, {480, 0x99, 38, 100}, {960, 0xB9, 38, 120}, {1919, 0x89, 38, 0}},
         1920},
        {"at1920.mid", 1, 0, 0, {{0, 0x99, 1, 99}, {1920, 0x89, 1, 0}}, 3840},
        {"empty.mid", 1, 0, 0, {}, 1920},
    };
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.path);
        // Set back to 0 so that the 60 checked below must come from this run and not from the one
        // before.
        fStore->setFloat(fStore->nameToId("P_TempoBPM"), 0);
        run("setTrigPresetMidi", {preset.path, "user", false, "P", "Trig", preset.low, preset.high, preset.threshold});
        EXPECT_EQ(eventsOf("P_Trig"), preset.events);
        EXPECT_EQ(number("P_LengthPPQ"), preset.length);
        EXPECT_EQ(number("P_TempoBPM"), 60.0f);
    }
    run("setTrigPresetMidi", {"long.mid", "user", false, "P", "Trig", 36.0, 0.0, 0.0});
    EXPECT_EQ(std::get<0>(eventsOf("P_Trig").back()), int32_t(wrapped));
    // 268435439 holds 139810 whole blocks of 1920, so the length is 268435200 + 1920 = 268437120,
    // which a float holds exactly.
    EXPECT_EQ(number("P_LengthPPQ"), float(uint64_t(wrapped) / 1920 * 1920 + 1920));

    // A missing file writes nothing; a missing event value fails after the length and tempo were written.
    fStore->setFloat(fStore->nameToId("P_LengthPPQ"), 5);
    // The lengths the proc writes are multiples of 1920, so finding 5 again shows that it wrote
    // none.
    run("setTrigPresetMidi", {"none.mid", "user", false, "P", "Trig", 38.0, 0.0, 0.0});
    EXPECT_EQ(number("P_LengthPPQ"), 5.0f);
    EXPECT_EQ(failure(*fWindow, "setTrigPresetMidi", {"groove.mid", "user", false, "P", "Nope", 38.0, 0.0, 0.0}),
              "No such model param: P_Nope");
    EXPECT_EQ(number("P_LengthPPQ"), 1920.0f);
    // With this prefix both the length and the trigger value are absent; the error names the
    // length because it is looked up first.
    EXPECT_EQ(failure(*fWindow, "setTrigPresetMidi", {"groove.mid", "user", false, "Nobody", "Trig", 38.0, 0.0, 0.0}),
              "No such model param: Nobody_LengthPPQ");
    EXPECT_EQ(failure(*fWindow, "setTrigPresetMidi", {"groove.mid", "user", false, "P", "Trig", 38.0, 0.0}),
              "proc setTrigPresetMidi: argument 8 is missing (7 given)");
}

TEST_F(MidiFilterMapProcs, KeyTriggerRecordsAreAppended)
{
    const auto records = [&] {
        std::string bytes(static_cast<size_t>(fStore->getDataSize(fStore->nameToId("KeyTrig"))), '\0');
        fStore->copyData(fStore->nameToId("KeyTrig"), bytes.data(), static_cast<int>(bytes.size()));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    fStore->create("KeyTrig", 1);
    run("setKeyTrig", {"KeyTrig", 38.0});
    // One record is 21 bytes: the first argument after the name, then 20 more that are 0 when not
    // given.
    std::vector<uint8_t> expected(21, 0);
    expected[0] = 38;
    EXPECT_EQ(records(), expected);

    // Before the block took the first record: both are there, the new one last. Bytes are low bytes; a 23rd
    // argument is left out.
    LuaValueList args = {"KeyTrig", 300.0};
    // The name, 300 and these 21 values make 23 arguments, one more than the name and a 21-byte
    // record can take.
    for (int k = 1; k <= 21; ++k)
        args.emplace_back(double(k == 1 ? -1 : k));
    run("setKeyTrig", args);
    // 300 - 256 = 44, and the -1 that follows becomes 255.
    expected.push_back(44);
    expected.push_back(255);
    for (int k = 2; k <= 20; ++k)
        expected.push_back(uint8_t(k));
    EXPECT_EQ(records(), expected);

    EXPECT_EQ(failure(*fWindow, "setKeyTrig", {"Nope", 38.0}), "No such model param: Nope");
    EXPECT_EQ(failure(*fWindow, "setKeyTrig", {"KeyTrig"}), "proc setKeyTrig: argument 2 is missing (1 given)");
    // Two records of 21 bytes: the refused calls appended nothing.
    EXPECT_EQ(records().size(), 42u);
}

} // namespace
} // namespace DravelTest
