#pragma once
// "doBeatsDBQuery", "getBeatVariants" and "getBeatMainVariant": the groove browser's search over the window's
// beats table and the variant lists of a groove group. The answers are texts the scripts evaluate as Lua table
// constructors; every field is a string literal, since names come from CSV files and users' MIDI file names.

#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <string>

class cDBTableBeats;
class cLuaGGUIWindow;

// Reads the search settings under prefix (creating missing ones with their defaults), runs the query on table and
// writes prefix + "List_Entries" (one row per group) and prefix + "List_EntryCount" (every match).
void doBeatsDBQuery(const Model::pStore& store, cDBTableBeats& table, const std::string& prefix);
// Writes the variants of the beat at index into prefix + "ListVariants_Entries", those outside the last query
// marked "isExcluded"; "{\n}" for an index outside the table.
void getBeatVariants(const Model::pStore& store, const cDBTableBeats& table, const std::string& prefix, int index);

// Message thread.
void procGetBeatVariants(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

void registerBeatsQueryProcs();
