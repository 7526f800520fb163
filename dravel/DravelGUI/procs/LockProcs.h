#pragma once
// The named-mutex and resource-lock procs: a lock a script takes is held by its window until the script lets it
// go, the GUI cycle ends (auto-release mutexes) or the window closes.

void registerLockProcs();
