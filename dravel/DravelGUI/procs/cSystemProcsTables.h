#pragma once
// What the lock and cursor procs keep per window: the resource locks a script took (held while the table holds
// them, released when the window closes) and the mouse position of the last "lockCursor". Message thread only.

#include "dravel/lua/iDravelGlobals.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

class cSystemProcsTables
{
public:
    // Keyed by domain + "__" + path: pairs that join to the same key share one lock.
    std::map<std::string, pResourceLock>& resourceLocks() { return fResourceLocks; }
    std::optional<std::pair<float, float>>& lockedCursorPosition() { return fLockedCursorPosition; }

    void releaseLocks() { fResourceLocks.clear(); }

private:
    std::map<std::string, pResourceLock> fResourceLocks;
    std::optional<std::pair<float, float>> fLockedCursorPosition;
};
