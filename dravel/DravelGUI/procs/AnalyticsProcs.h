#pragma once
// The analytics procs: the scripts switch usage analytics on and off for their window, mark GUI sessions and
// report parameter changes. The window's analytics object lives in its proc state. A file
// "no_collect_usage.txt" in the "user" domain keeps analytics off.

#include "dravel/DravelAnalytics/iAnalytics.h"

#include <functional>
#include <memory>
#include <string>

using tAnalyticsFactory = std::function<std::unique_ptr<iAnalytics>(std::string, iAnalytics::Context)>;

// Tests make analytics objects of their own; an empty factory puts createAnalytics back.
void setAnalyticsFactory(tAnalyticsFactory factory);

void registerAnalyticsProcs();
