#pragma once
// The resource-monitor procs: monitors the window holds by name, their domains, live watching, the collected
// changes as Lua text, and a file's modification time.

void registerMonitorProcs();
