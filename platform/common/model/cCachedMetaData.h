#pragma once
// A parameter's parsed meta spec kept in step with its ".meta" object, and the one-off read of an object's meta
// spec.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cMetaData.h"

#include <atomic>
#include <memory>

namespace Model {

// Filled and read by the thread that owns the parameter; only fValid is touched by other threads (notifications
// lower it). A record returned by get() stays valid until the next re-parse on the owning thread.
struct cCachedMetaData
{
    std::shared_ptr<iStore> fStore;
    int fMetaId = -1;
    bool fWithTexts = false;
    cMetaData fData;
    std::atomic<bool> fValid{false};

    // Raises the flag before parsing, so that a change arriving during the parse forces another one.
    const cMetaData& get()
    {
        if (!fValid.exchange(true))
            updateCachedMetaData();
        return fData;
    }
    void flagAsChanged() { fValid.store(false); }
    // Parses the first 511 bytes of the meta object's text; leaves fValid as it is. Without a store or meta
    // object the record keeps what it holds.
    void updateCachedMetaData();
};

// Parses, with texts, the meta spec of object id into out; false (out untouched) when the object has none.
bool getMetaData(const std::shared_ptr<iStore>& store, int id, cMetaData& out);

} // namespace Model
