#pragma once
// The MIDI file procs: MIDI moves between files of resource domains, hex text in string model values, Lua tables,
// the beats table and the player values the sequencer blocks play from (P + "_Events_" + index, P + "_LengthPPQ",
// P + "_TempoBPM", P + "_TimeSign"); the offline filter runs over a player's events. All on the message thread.

#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <cstdint>
#include <string>

class cLuaGGUIWindow;
class cMidiFile;

using tMidiProcArgs = Diluculum::LuaValueList;

void procProcessMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
void procSaveMidiFileFromEvents(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
void procSetMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
void procSaveMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
// "loadMidiFile" with an empty mode, "loadMidiFileToHex" with "toHex".
void procLoadMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results,
                      const std::string& mode);
void procLoadDbMidiToHex(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
// "setTextMidiFile" with an empty mode, "saveMidiFileFromHex" with "fromHex".
void procSetTextMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results,
                         const std::string& mode);
void procSetDbMidiFile(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);
void procGetPresetMidiBeatId(cLuaGGUIWindow& window, const tMidiProcArgs& args, tMidiProcArgs& results);

// The file of a resource, or the empty default file when there is no such resource.
cMidiFile loadMidiFileOrDefault(const std::string& domain, const std::string& path, bool flat);
// "loadMidiFile" with a player: the file's events, length, tempo and time signature into the player's values.
void loadMidiFileToPlayer(const Model::pStore& store, const std::string& domain, const std::string& path, bool flat,
                          const std::string& player, int index);

// "4/4", "6/8": the numerator and 2 raised to the stored power; a power outside 0 to 30 counts as a quarter.
std::string midiTimeSignText(const cMidiFile& file);
// 2 raised to power, 4 for a power outside 0 to 30: powers come from files and model values.
int32_t midiDenominator(int32_t power);

void registerMidiFileProcs();
