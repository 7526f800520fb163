#pragma once
// The logging context of one instance operation, bound to the instance's store so that its lines carry the
// instance id and the store counts the entries; a partly booted instance without a store, or with a full one, gets
// a plain one.

#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cInstancedCounters.h"

#include <array>
#include <cstring>
#include <optional>

class cInstanceLoggingContext
{
public:
    cInstanceLoggingContext(const Model::pStore& store, QIM::cInstancedCounters& counters, const char* name)
    {
        std::array<char, 32> text{};
        strncpy(text.data(), name, text.size() - 1);
        // A full store (a boot that failed on it) has no room for the counter: the operation goes on uncounted.
        if (store && store->getObjectCount() < store->getMaxObjects())
            fContext.emplace(store, counters, std::move(text));
        else
            fContext.emplace(std::move(text));
    }

private:
    std::optional<QIM::cScopedLoggingContext> fContext;
};
