/*
 * Keeps the hook in one atomic pointer; each trace loads it once, so the hook tested is the hook
 * called.
 */
#include "platform/kits/tracker/TrackerLog.h"

#include <atomic>

namespace {
std::atomic<TrackerLogHook> gHook{nullptr};
}

void set_tracker_log_hook(TrackerLogHook hook)
{
    gHook.store(hook);
}

void tracker_log(TrackerLogLevel level, const std::string& text)
{
    if (const TrackerLogHook hook = gHook.load())
        hook(level, text);
}
