#pragma once
// The analytics procs: the scripts switch usage analytics on and off for their window, mark GUI sessions and
// report parameter changes. The window's analytics object lives in its proc state. A file
// "no_collect_usage.txt" in the "user" domain keeps analytics off.

void registerAnalyticsProcs();
