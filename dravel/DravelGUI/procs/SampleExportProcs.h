#pragma once
// "exportSampleResource": a sample resource decoded, scaled and written as a 24-bit WAV resource. The decoding
// and writing are QIM::cAudioSample's; this body reads the script's arguments and keeps the destination rules.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

// Registers the body below under its Lua name (ProcProviders.h).
void registerSampleExportProcs();

// Destination domain and path, source domain and path, skip existing, source flat[, gain = 1, remove existing =
// true, first frame = 0, frame count = -1]; a failure after the domain check is returned as text.
void procExportSampleResource(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results);
