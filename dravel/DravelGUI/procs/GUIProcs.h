#pragma once
// The bodies of the window's provided procs that belong to the GUI system procedures (downloads and installs,
// pipes and shared memory, subprocesses, system and file procs, locks, plug-in state, HTTP and curl handles,
// websockets ...), and the per-window state they keep (cGUIProcsState).

// Registers the window-state factory and every body of this library (ProcProviders.h). Once per process, at
// start-up before the first window is made; tests call it after resetProcProviders() and
// QIM::resetRegisteredForTests().
void registerDravelGUIProcs();
