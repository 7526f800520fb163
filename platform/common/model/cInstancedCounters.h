#pragma once
// The per-call-site table behind store-bound logging contexts: which object of each store counts the entries
// into the context. One static object per call site serves every store of the process; the constructor
// QIM::cScopedLoggingContext(store, counters, name) is defined beside it.

#include "platform/common/LogUtils.h"

#include <atomic>
#include <unordered_map>

namespace QIM {

class cInstancedCounters
{
public:
    // Store instance id -> id of the counter object in that store; guarded by fBusy.
    std::unordered_map<int, int> fCounterIds;
    // A try-lock: a thread that finds it taken skips counting rather than waiting.
    std::atomic<bool> fBusy{false};
};

} // namespace QIM
