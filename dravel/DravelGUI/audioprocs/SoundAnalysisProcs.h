#pragma once
// "smartClustering" and "smartCategorize": slices of a sample resource grouped or scored by the window's cached
// runners; "smartDenoise": a sample's denoised copy and the removed part written as 24-bit WAV files. Any thread
// (jobs); a call holds the window's sound-analysis lock throughout.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

void procSmartClustering(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procSmartCategorize(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
// Called through "runProc" only: element 0 must be its options table. Progress under "SmartDenoise".
void procSmartDenoise(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

void registerSoundAnalysisProcs();
