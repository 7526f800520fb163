#pragma once
// Events sent to the instance's own blocks, and values across the process's live stores (one per plug-in instance):
// counting them, reading and writing one named value in all of them, merging the MIDI hex text each keeps, and the
// window's "RecordedMidiEvents" from hex text. All on the message thread; only model values cross between instances.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

using tInstancesProcArgs = Diluculum::LuaValueList;

// Appends one 8-byte event, optionally unmapped by a filter map first, to an event value a block consumes.
void procSendMidiEvent(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs& results);
void procGetNumberOfPlugInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs& results);
void procMergeMidiOfAllPlugInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args,
                                     tInstancesProcArgs& results);
void procSetRecordedMidiEventsFromMidiText(cLuaGGUIWindow& window, const tInstancesProcArgs& args,
                                           tInstancesProcArgs& results);
void procSetInAllInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs& results);
void procGetFromAllInstances(cLuaGGUIWindow& window, const tInstancesProcArgs& args, tInstancesProcArgs& results);

void registerMidiInstancesProcs();
