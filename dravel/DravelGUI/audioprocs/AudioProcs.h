#pragma once
// The bodies of the window's provided procs that belong to the GUI audio procedures (block graphs and their
// hand-over to the engine, offline pulls, the beats database ...), and the per-window state they keep
// (cAudioProcsState).

// Registers the window-state factory of this library and every body of it (ProcProviders.h). Once per process, at
// start-up before the first window is made and after registerDravelGUIProcs; tests call it after
// resetProcProviders() and QIM::resetRegisteredForTests().
void registerDravelAudioProcs();
