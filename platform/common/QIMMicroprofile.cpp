/*
 * Passes scope and frame calls on to the profiler while the switch is on; verbose tracing of enter
 * and leave works independently of it.
 */
#include "platform/common/QIMMicroprofile.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/profiler/MicroProfile.h"

#include <cstdint>

namespace QIMMicroprofile {

std::atomic<bool> gEnabled{false};

namespace {

thread_local int64_t tOpenScopes = 0;

} // namespace

void enter(const char* group, const char* name)
{
    if (gEnabled.load(std::memory_order_relaxed)) {
        // Example: an outer scope opened while off leaves the count at 0, an inner one opened
        // after switching on makes it 1; the inner leave reaches the profiler, the outer one finds
        // 0 and does not.
        ++tOpenScopes;
        MicroProfileEnter(MicroProfileGetToken(group, name, 0, kMicroProfileTokenTypeCpu));
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "QIMMicroprofile::enter: %s - %s", group, name);
}

void leave()
{
    // Not gated on gEnabled: every scope entered in the profiler is left, and no other.
    if (tOpenScopes > 0) {
        --tOpenScopes;
        MicroProfileLeave();
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s", "QIMMicroprofile::leave");
}

void flip()
{
    if (gEnabled.load(std::memory_order_relaxed))
        MicroProfileFlip(nullptr);
}

} // namespace QIMMicroprofile
