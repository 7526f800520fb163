/*
 * Sends single events from scripts to a block's value, and counts, reads, writes and merges values
 * across the stores of all live plug-in instances. Procs that take a value name turn it into an id
 * through this window's store, and hand that id to the append or all-instances calls. MIDI hex
 * text is parsed into cMidiFile objects, either to merge the instances' texts or to fill the
 * window's recorded events. Scripts get back counts, or a table with keys from 1.
 */
#include "dravel/DravelGUI/audioprocs/MidiInstancesProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/SequencerData.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"
#include "platform/common/model/MetaParams.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// An unknown name fails here instead of reaching the store's cross-store operations as -1.
int instancesValueId(cLuaGGUIWindow& window, const tInstancesProcArgs& args)
{
    return Model::nameToIdThrowOnFail(window.getStore(), procStringArgument(args, 1).c_str());
}

} // namespace

void procSendMidiEvent(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs&)
{
    const int id = instancesValueId(window, args);
    // Arguments 3 to 5 keep only their low 8 bits, so 256 is sent as 0 and -1 as 255.
    PlugWrap::cMidiEvent event{procIntArgument(args, 2), static_cast<uint8_t>(procIntArgument(args, 3)),
                               static_cast<uint8_t>(procIntArgument(args, 4)),
                               static_cast<uint8_t>(procIntArgument(args, 5)), 0};
    const auto& maps = cAudioProcsState::of(window).fMidiFilterMaps;
    // Without a sixth argument the handle is -1, which fails the range test below, so no map is
    // applied.
    const int handle = hasProcArgument(args, 6) ? procIntArgument(args, 6) : -1;
    // Handles outside the list send the event as it is.
    if (handle >= 0 && static_cast<size_t>(handle) < maps.size()) {
        cMidiFilterMapWithModel& map = *maps[static_cast<size_t>(handle)];
        map.deliverChanges();
        // An event the filter cannot unmap is still sent, with all four low status bits set: 0x90
        // goes out as 0x9F.
        if (!map.filter().unmapEvent(event))
            event.fStatus |= 0x0F;
    }
    // Appended in one step, so that an event sent while the player block takes the value is not lost.
    window.getStore()->appendData(id, &event, static_cast<int>(sizeof event));
}

void procGetNumberOfPlugInstances(cLuaGGUIWindow& window, const tInstancesProcArgs&, tInstancesProcArgs& results)
{
    results.emplace_back(static_cast<double>(window.getStore()->getInstanceCount()));
}

void procMergeMidiOfAllPlugInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args,
                                     tInstancesProcArgs& results)
{
    const Model::pStore& store = window.getStore();
    const int id = instancesValueId(window, args);
    const int count = store->getInstanceCount();
    // The count is returned before the early exit, so a script gets it even when there is nothing
    // to merge. With fewer than two instances the value is left alone.
    results.emplace_back(static_cast<double>(count));
    if (count < 2)
        return;
    std::vector<std::string> texts;
    store->getStringInAllInstances(id, texts);
    cMidiFile merged;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        cMidiFile parsed;
        cMidiParserReadTextMem in(text.c_str());
        // A text that stops being MIDI adds what was read before.
        parsed.load(&in);
        // The first text that yields tracks becomes the base, and later ones add theirs to it. A
        // text that yields none leaves merged empty, so the next one can still take that place.
        if (merged.fTracks.empty())
            merged = std::move(parsed);
        else
            merged.addTracksFrom(parsed);
    }
    merged.convertToFormat0(0xffff, true);
    // Only this window's store receives the merged text; the other instances keep their own. When
    // no text held a track, the old value stays here too.
    if (!merged.fTracks.empty())
        store->setData(id, MidiFileToHexText(merged).c_str(), -1);
}

// Replaces the window's recorded events with those of the text's first track. Unlike the merge
// above, which keeps what was read before an error, a text that fails to parse counts as having no
// events, and the value is then written with a size of 0.
void procSetRecordedMidiEventsFromMidiText(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs&)
{
    const std::string& text = procStringArgument(args, 1);
    cMidiFile file;
    cMidiParserReadTextMem in(text.c_str());
    const bool parsed = file.load(&in) == 0;
    std::vector<cZVSequencerEvent> events;
    if (parsed && !file.fTracks.empty())
        events = trackEventsAtAbsoluteTicks(file.fTracks[0]);
    window.getStore()->setData(window.values().fRecordedMidiEventsId, events.data(),
                               static_cast<int>(events.size() * sizeof(cZVSequencerEvent)));
}

void procSetInAllInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs&)
{
    const int id = instancesValueId(window, args);
    const Diluculum::LuaValue& value = procArgument(args, 2);
    // The Lua type of the argument picks the store call, not the type of the stored value: a
    // string is written as text, and anything else is asked for a number and narrowed to float.
    if (value.type() == LUA_TSTRING)
        window.getStore()->setStringInAllInstances(id, value.asString().c_str());
    else
        window.getStore()->setFloatInAllInstances(id, static_cast<float>(value.asNumber()));
}

void procGetFromAllInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs& results)
{
    const Model::pStore& store = window.getStore();
    const int id = instancesValueId(window, args);
    Diluculum::LuaValueMap table;
    // Type 1 is read as text and every other type as floats. Both branches move the store's order
    // to keys from 1, so texts[0] becomes entry 1.
    if (store->getType(id) == 1) {
        std::vector<std::string> texts;
        store->getStringInAllInstances(id, texts);
        for (size_t k = 0; k < texts.size(); ++k)
            table[Diluculum::LuaValue(static_cast<double>(k + 1))] = Diluculum::LuaValue(texts[k]);
    } else {
        std::vector<float> values;
        store->getFloatInAllInstances(id, values);
        for (size_t k = 0; k < values.size(); ++k)
            table[Diluculum::LuaValue(static_cast<double>(k + 1))] =
                Diluculum::LuaValue(static_cast<double>(values[k]));
    }
    results.emplace_back(std::move(table));
}

void registerMidiInstancesProcs()
{
    registerProcProvider("sendMidiEvent", &procSendMidiEvent);
    registerProcProvider("getNumberOfPlugInstances", &procGetNumberOfPlugInstances);
    registerProcProvider("mergeMidiOfAllPlugInstances", &procMergeMidiOfAllPlugInstances);
    registerProcProvider("setRecordedMidiEventsFromMidiText", &procSetRecordedMidiEventsFromMidiText);
    registerProcProvider("setInAllInstances", &procSetInAllInstances);
    registerProcProvider("getFromAllInstances", &procGetFromAllInstances);
}
