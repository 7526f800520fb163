#pragma once
// Where the kit's few trace lines go: the program that uses the kit installs a hook; without one they are dropped.

#include <string>

enum class TrackerLogLevel
{
    error,
    info
};

using TrackerLogHook = void (*)(TrackerLogLevel level, const std::string& text);

void set_tracker_log_hook(TrackerLogHook hook);
void tracker_log(TrackerLogLevel level, const std::string& text);
