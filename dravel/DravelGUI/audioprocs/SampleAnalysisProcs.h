#pragma once
// "runTsne" and "runTsneDump": one sample-analysis run of the window's store, started through "runProc" (element 0
// is its options table; "modelPrefix" names the progress values); "scanAndManageSamples": the kit-piece scan of
// given folders; "setFloatArrayFromLuaTable": a list of numbers stored as native floats in a model value.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

void procRunTsne(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procDumpSampleDomainSpectrograms(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                      Diluculum::LuaValueList& results);
void procScanAndManageSamples(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results);
void procSetFloatArrayFromLuaTable(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                   Diluculum::LuaValueList& results);

void registerSampleAnalysisProcs();
