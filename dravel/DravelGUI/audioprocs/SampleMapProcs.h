#pragma once
// The sample map procs: the SQLite domains the map's databases live in, the map's columns and category colours,
// its loads and filter updates, the point grid's size and space rectangle, and the questions answered from the
// last load (coordinates of a key, similarity lists). Map calls lock the map itself; grid changes take the window's
// point-map lock.

#include "platform/kits/Diluculum/LuaValue.h"

#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

class cGridPointsState;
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
// A load from a pooled connection of (domain, path); the drawn points change only with the next filter update.
void procLoadSampleDatabase(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                            Diluculum::LuaValueList& results);
// The map's filter update, then the grid rebuilt from the map's views under the point-map lock.
void procSetSampleDatabaseFilter(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                 Diluculum::LuaValueList& results);
// The filter update's rebuild: one point per sample (opaque when selected), or "mismatched count" with no points
// and tables that walk none. The caller holds the point-map lock and calls setupForDrawing after it.
void fillSampleMapPoints(cGridPointsState& grid, const std::vector<glm::vec4>& coordinates,
                         const std::vector<uint32_t>& colours, const std::vector<bool>& selected);
void procGetSampleSimilarityList(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                 Diluculum::LuaValueList& results);
void procGetSampleCoordinates(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results);
void procSetSpaceRect(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

void registerSampleMapProcs();
