#pragma once
// "createBlock", "connect", "swapAudioRoot", "setOfflineRendering" and "drainOfflinePort": scripts build a block
// graph in the window's root container, hand it to the audio engine through the "AudioRootPtr" hand-over, switch
// offline rendering and pull an offline port of the engine's root.

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

// Message thread.
void procCreateBlock(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procConnect(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procSwapAudioRoot(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);
void procSetOfflineRendering(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                             Diluculum::LuaValueList& results);
// Any thread (a job): holds the instance's render state while it pulls.
void procDrainOfflinePort(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                          Diluculum::LuaValueList& results);

void registerBlockGraphProcs();
