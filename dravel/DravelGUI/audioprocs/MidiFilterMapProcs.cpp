/*
 * Gives scripts MIDI filter maps to hold by number, and fills the store values that sequencer
 * blocks play from. A script creates a map first, then passes the returned handle to run that map
 * over a stored event list. Events travel as raw records: read from a named value into a local
 * vector, changed there, and written back whole under a name the script chose. The trigger procs
 * build their records from a MIDI file's first track or straight from script numbers. Value names
 * are resolved in the window's store, and an unknown one throws.
 */
#include "dravel/DravelGUI/audioprocs/MidiFilterMapProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/MidiFileProcs.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/SequencerData.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The store is given the vector's raw bytes, so tRecord must be plain data without pointers. The
// size counts bytes, not records: two 8-byte events give 16.
template <typename tRecord>
void filterMapWriteRecords(const Model::pStore& store, int id, const std::vector<tRecord>& records)
{
    store->setData(id, records.data(), static_cast<int>(records.size() * sizeof(tRecord)));
}

} // namespace

void procCreateMidiFilterMap(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs& results)
{
    const std::string prefix = procStringArgument(args, 1) + "_";
    const std::string& csv = procStringArgument(args, 2);
    auto& maps = cAudioProcsState::of(window).fMidiFilterMaps;
    // Made before the list grows, so that a map that fails to build leaves no handle behind.
    auto map = std::make_shared<cMidiFilterMapWithModel>(window.getStore(), prefix, csv.c_str());
    maps.push_back(std::move(map));
    // Handles count from 0: once the third map is in, the size is 3 and the script gets 2.
    // Removing or reordering entries would make handles already given out point at other maps.
    results.emplace_back(static_cast<double>(maps.size() - 1));
}

void procSetTrigPresetMidi(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs&)
{
    const std::string& path = procStringArgument(args, 1);
    const std::string& domain = procStringArgument(args, 2);
    const bool flat = procArgument(args, 3).asBoolean();
    const std::string& player = procStringArgument(args, 4);
    const std::string& suffix = procStringArgument(args, 5);
    const int lowKey = procIntArgument(args, 6);
    const int highKey = procIntArgument(args, 7);
    const int threshold = procIntArgument(args, 8);

    const cMidiFile file = loadMidiFileOrDefault(domain, path, flat);
    // A file without tracks leaves the player's values as they were.
    if (file.fTracks.empty())
        return;
    std::vector<cZVSequencerEvent> events = trackEventsAtAbsoluteTicks(file.fTracks[0]);
    // Every event's data1 is replaced, with data2 choosing the key. With keys 36 and 38 and a
    // threshold of 100, a data2 of 99 gives 36 and 100 gives 38; a highKey of 0 puts lowKey on all
    // events.
    for (cZVSequencerEvent& e : events)
        e.data1 = static_cast<uint8_t>(highKey == 0 || e.data2 < threshold ? lowKey : highKey);
    const uint32_t total = events.empty() ? 0 : static_cast<uint32_t>(events.back().position);

    const Model::pStore& store = window.getStore();
    const int lengthId = Model::nameToIdThrowOnFail(store, (player + "_LengthPPQ").c_str());
    const int tempoId = Model::nameToIdThrowOnFail(store, (player + "_TempoBPM").c_str());
    // The length is the next multiple of 1920 strictly above the last event's tick, so that event
    // lies inside it: 0 and 1919 give 1920, while 1920 gives 3840. The 64-bit sum cannot wrap for
    // ticks near the 32-bit limit.
    store->setFloat(lengthId, static_cast<float>(uint64_t(total) / 1920 * 1920 + 1920));
    store->setFloat(tempoId, 60.0f);
    filterMapWriteRecords(store, Model::nameToIdThrowOnFail(store, (player + "_" + suffix).c_str()), events);
}

void procFilterMapMidiFile(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs&)
{
    cMidiFilterMapWithModel& map = cAudioProcsState::of(window).midiFilterMap(procIntArgument(args, 1));
    const std::string& source = procStringArgument(args, 2);
    const std::string& destination = procStringArgument(args, 3);
    const std::string& player = procStringArgument(args, 4);
    const bool perEvent = procArgument(args, 5).asBoolean();
    const std::string copy = hasProcArgument(args, 6) ? procStringArgument(args, 6) : std::string();

    const Model::pStore& store = window.getStore();
    const float length = store->getFloat(Model::nameToIdThrowOnFail(store, (player + "_LengthPPQ").c_str()));
    // The filter's events share the sequencer events' 8-byte layout.
    std::vector<PlugWrap::cMidiEvent> events;
    Model::readRecords(store, Model::nameToIdThrowOnFail(store, source.c_str()), events);
    // The copy is written before the filter runs, so it keeps the events as they were read.
    if (!copy.empty())
        filterMapWriteRecords(store, Model::nameToIdThrowOnFail(store, copy.c_str()), events);
    // Changes waiting for the map have to reach it before its filter is used, as in
    // procSendMidiEvent.
    map.deliverChanges();
    map.filter().processEvents(Diluculum::truncateToInt(length), events, perEvent);
    // The events were read out in full before this, so the destination may be the same value as
    // the source.
    filterMapWriteRecords(store, Model::nameToIdThrowOnFail(store, destination.c_str()), events);
}

void procSetKeyTrig(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs&)
{
    const Model::pStore& store = window.getStore();
    const int id = Model::nameToIdThrowOnFail(store, procStringArgument(args, 1).c_str());
    std::array<uint8_t, 21> record{};
    record[0] = static_cast<uint8_t>(procIntArgument(args, 2));
    // Argument 3 lands in byte 1 and argument 22 in byte 20, the last one. The loop ends at the
    // first absent argument, which leaves the remaining bytes 0.
    for (size_t k = 3; k < record.size() + 2 && hasProcArgument(args, k); ++k)
        record[k - 2] = static_cast<uint8_t>(procIntArgument(args, k));
    // Appended in one step, so that a record sent while the trigger block takes the value is not lost.
    store->appendData(id, record.data(), static_cast<int>(record.size()));
}

void registerMidiFilterMapProcs()
{
    registerProcProvider("createMidiFilterMap", &procCreateMidiFilterMap);
    registerProcProvider("setTrigPresetMidi", &procSetTrigPresetMidi);
    registerProcProvider("filterMapMidiFile", &procFilterMapMidiFile);
    registerProcProvider("setKeyTrig", &procSetKeyTrig);
}
