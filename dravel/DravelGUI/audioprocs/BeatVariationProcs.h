#pragma once
// "beatVariation", "beatDecode" and "getBeatVariationModelInfo": the scripts' groove variations through the
// window's cached auto-encoder models. Any thread (jobs); a call holds the window's beat-variation lock throughout.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

void procBeatVariation(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procBeatDecode(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procGetBeatVariationModelInfo(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                   Diluculum::LuaValueList& results);

void registerBeatVariationProcs();
