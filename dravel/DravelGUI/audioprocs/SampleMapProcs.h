#pragma once
// The sample map procs: the SQLite domains the map's databases live in, the map's columns and category colours,
// the point grid's size and space rectangle, and the questions answered from the last load (coordinates of a key,
// similarity lists). Map calls lock the map itself; grid changes take the window's point-map lock.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

void procCreateSQLiteDomain(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                            Diluculum::LuaValueList& results);
void procMakeDomainBuffered(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                            Diluculum::LuaValueList& results);
void procSetCategoryColor(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                          Diluculum::LuaValueList& results);
// Refuses grid sizes outside 1 to 4096, whose cell tables could not be indexed.
void procSetGridSettings(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procSetSampleDatabaseColumns(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                  Diluculum::LuaValueList& results);
void procGetSampleSimilarityList(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                 Diluculum::LuaValueList& results);
void procGetSampleCoordinates(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results);
void procSetSpaceRect(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

void registerSampleMapProcs();
