#pragma once
// The scripts' saved waveform data: waveforms built from model values or an audio file and kept by key in the
// window (which draws them with its saved-waveform record), written to and read back from resource files and the
// shared-memory block "SharedWaveformData" that other copies of the application read. Message thread only.
// Archives from files and from the block are outside data: a load fills a fresh object, and a shared-memory save
// touches the block only with an archive that fits.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

// Registers the six procs and "savedWaveformDataExists" (ProcProviders.h).
void registerWaveformProcs();

// count, ids A, B, C, gain id, phase id, decibels, floor, curve, style, key.
void procUpdateSavedLiveWaveformData(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                     Diluculum::LuaValueList& results);
// key, count, domain, path, flat, style; an empty path is one silent frame.
void procUpdateSavedStaticWaveformData(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                       Diluculum::LuaValueList& results);
// key, domain, path, flat; an archive beyond the file buffer fails "write area exhausted" and saves nothing.
void procSaveWaveformDataToFile(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                Diluculum::LuaValueList& results);
// key, domain, path, flat -> whether the file existed and loaded; a failed load removes the key's entry.
void procLoadWaveformDataFromFile(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                  Diluculum::LuaValueList& results);
// key; an unknown key takes no lock and writes nothing.
void procSaveWaveformDataToSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                        Diluculum::LuaValueList& results);
// key; a failed load leaves the entry as it was.
void procLoadWaveformDataFromSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                          Diluculum::LuaValueList& results);
// key -> whether the window keeps data of it.
void procSavedWaveformDataExists(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                 Diluculum::LuaValueList& results);
