#pragma once
// The beats database procs of the scripts: loading the window's table from the CSV files, rebuilding the user's
// beats from the user's MIDI files, adding, removing and reading beats, analysing a groove given as MIDI hex text,
// favourites, and the lists of categories, time signatures and libraries present. All on the message thread.

#include "platform/kits/Diluculum/LuaValue.h"

#include <string>
#include <utility>
#include <vector>

class cDBTableBeats;
class cLuaGGUIWindow;

using tBeatsProcArgs = Diluculum::LuaValueList;

void procExportMidiDbToMidiFiles(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procRefreshBeatsCsv(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procDumpMidiDbtoFile(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procAddBeatToDB(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procRemoveBeatFromDB(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procRemoveBeatsWithLibraryFromDB(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procAnalyzeTextMidi(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatIdFromFileName(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatIdFromGroupAndVariant(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatFromDB(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetMidiProductInfo(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatFileName(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procSetBeatIsFavorite(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatsDBCategories(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatsDBTimeSigns(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);
void procGetBeatLibraries(cLuaGGUIWindow& window, const tBeatsProcArgs& args, tBeatsProcArgs& results);

// Orders categories by their ASCII-lowered texts (the pairs' second members); byte order, a prefix first.
bool categorySort(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b);

// "getBeatsDBCategories"'s result: the distinct non-empty categories as {[k] = {[1] = text}} in categorySort order.
Diluculum::LuaValue beatsCategoriesList(const cDBTableBeats& table);

void registerBeatsDatabaseProcs();
