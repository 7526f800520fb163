/*
 * Numbers the entries into a logging context, with the count kept as a float object in the store
 * and named after the context. The constructor finds or creates that object under a try-lock,
 * remembers its id per store instance, then raises the count and hands it to the context.
 */
#include "platform/common/model/cInstancedCounters.h"

#include "platform/common/model/ModelStore.h"

#include <cmath>
#include <cstring>
#include <string>

namespace QIM {

namespace {

// A float holds each integer of up to 24 bits exactly, so the count survives storage; after
// 16777215 it wraps to 0.
constexpr uint32_t kCounterMask = 0xFFFFFF;

// A script may have written anything into the counter object; what is no counter starts again from 0.
int32_t counterOf(float value)
{
    // The bound is the largest float below 2^31; converting NaN or a value outside the int range
    // would be undefined behaviour.
    return std::isfinite(value) && std::fabs(value) < 2147483520.0f ? static_cast<int32_t>(value) : 0;
}

} // namespace

cScopedLoggingContext::cScopedLoggingContext(std::shared_ptr<Model::iStore> store, cInstancedCounters& counters,
                                             std::array<char, 32>&& name)
    : cScopedLoggingContext(std::move(name), store->getInstanceId())
{
    if (counters.fBusy.exchange(true, std::memory_order_acquire)) {
        if (gLogUtilsTraceVerbose)
            trace(DEBUG, "Skipping a logging context counter iteration in [%.32s] due to thread contention.",
                  this->name());
        return;
    }
    int objectId = -1;
    try {
        const auto found = counters.fCounterIds.find(fInstanceId);
        if (found != counters.fCounterIds.end()) {
            objectId = found->second;
        } else {
            // A name that fills all 32 characters has no terminator, so its length is bounded by
            // the array.
            const std::string objectName(fName.data(), strnlen(fName.data(), fName.size()));
            objectId = store->nameToId(objectName.c_str());
            if (objectId == -1) {
                objectId = store->create(objectName.c_str(), 0);
                store->setFloat(objectId, 0.0f);
            }
            counters.fCounterIds.emplace(fInstanceId, objectId);
        }
    } catch (...) {
        // Without this release, later entries at this call site would find the flag taken and skip
        // counting.
        counters.fBusy.store(false, std::memory_order_release);
        throw;
    }
    counters.fBusy.store(false, std::memory_order_release);

    // A new object holds 0, so its first entry gets number 1.
    const uint32_t counter = (static_cast<uint32_t>(counterOf(store->getFloat(objectId))) + 1) & kCounterMask;
    setCounter(counter);
    store->setFloat(objectId, static_cast<float>(counter));
}

} // namespace QIM
