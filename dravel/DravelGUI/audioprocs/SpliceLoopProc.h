#pragma once
// "spliceLoop": slices a loop sample with the window's loop slicer, writes the slice records and the two drawing
// envelopes into model values, hands the slice fingerprints to the window's slice drawing and returns the slices as
// a Lua table text with the sample's frame count.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

// Message thread.
void procSpliceLoop(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

void registerSpliceLoopProc();
