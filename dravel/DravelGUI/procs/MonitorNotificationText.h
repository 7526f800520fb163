#pragma once
// The notifications of a resource monitor as the scripts read them: a Lua table of long strings (level 57), each
// a Lua table constructor of up to 4096 records (the first batch 4095). Domains and names are written as
// literals that cannot close the long string, so a file name never runs as Lua.

#include "dravel/globals/api/iResourceMonitor.h"

#include <string>

std::string monitorNotificationText(const tResourceMonitorNotifications& notifications);

// "None", "Add", "Remove", "Modify", "Rename_from", "Rename_to"; "None" for any other value.
const char* monitorActionName(int action);
