#pragma once
// The scripts' MIDI filter maps (cAudioProcsState::fMidiFilterMaps, a handle is a position) run over players'
// event values, and trigger material made from MIDI files. All on the message thread.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

using tFilterMapProcArgs = Diluculum::LuaValueList;

void procCreateMidiFilterMap(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs& results);
void procSetTrigPresetMidi(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs& results);
void procFilterMapMidiFile(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs& results);

// Appends one 21-byte key-trigger record (the key and up to 20 bytes) to a trigger block's value.
void procSetKeyTrig(cLuaGGUIWindow& window, const tFilterMapProcArgs& args, tFilterMapProcArgs& results);

void registerMidiFilterMapProcs();
