#pragma once
// Procs of the window whose bodies belong to other subsystems (GUI system procedures, GUI audio procedures, saved
// waveform data): the rows of the window's proc table marked kProvidedByName. A subsystem supplies the body by
// registering a provider for the name at start-up, before the first window is constructed. A name without a
// provider keeps its place and flag and fails when called.
//
// Registration and look-up take a process-wide lock; windows look their providers up once, while they are
// constructed.

#include "platform/kits/Diluculum/LuaValue.h"

#include <functional>
#include <string>

class cLuaGGUIWindow;

// The body of a provided proc, called with the window whose script made the call.
using tProvidedProc =
    std::function<void(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)>;

// Throws std::invalid_argument for a name that is not a provided proc, for a name that has a provider already,
// and for an empty body.
void registerProcProvider(const std::string& name, tProvidedProc body);
// Null when no provider is registered for the name.
tProvidedProc findProcProvider(const std::string& name);

// For tests, which register providers of their own: forgets every provider.
void resetProcProviders();
