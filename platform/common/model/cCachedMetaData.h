#pragma once
// A parameter's meta spec, parsed and kept in step with its ".meta" object: change notifications mark it stale
// from any thread, and the thread that owns the parameter re-parses it on its next read.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cMetaData.h"

#include <atomic>
#include <memory>

namespace Model {

struct cCachedMetaData
{
    // Filled by the owner when it binds; read and re-parsed only by the owner's thread, like fData.
    std::shared_ptr<iStore> fStore;
    int fMetaId = -1;
    bool fWithTexts = false;
    cMetaData fData;
    // Lowered by notifications on any thread, raised by the owner's get().
    std::atomic<bool> fValid{false};

    // The parsed record, re-parsed first when stale; valid until the next re-parse on this thread.
    const cMetaData& get()
    {
        if (!fValid.exchange(true))
            updateCachedMetaData();
        return fData;
    }
    void flagAsChanged() { fValid.store(false); }
    // Re-parses now (at most the first 511 bytes of the spec); leaves fValid as it is. Without a store: nothing.
    void updateCachedMetaData();
};

} // namespace Model
