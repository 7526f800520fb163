#pragma once
// Model reads and listener bookkeeping that the blocks share: values a block only looks up (which may be missing),
// and the listeners a block must take away again before it goes. Byte-string values are read with
// Model::readRecords (ModelHelpers.h) into buffers reserved at construction.

#include "platform/common/model/ModelStore.h"

#include <memory>
#include <vector>

namespace Block {

// The float of id, or fallback for a value that was looked up and not found (id -1): by-id reads do not check ids.
float readLookedUpFloat(const Model::pStore& store, int id, float fallback);

// Advances the activity counter id (the GUI's MIDI light): (trunc(value) + 1) mod 9999. The value comes from
// scripts too, so it is reduced before the step, which no value can then overflow.
void advanceActivityCounter(const Model::pStore& store, int id);

// The listeners one block added to one handle; the destructor removes every one, which also retires notifications
// still queued for them, so that a destroyed block is never called.
class cListenerList
{
public:
    cListenerList(Model::pStore store, std::shared_ptr<Model::iObserverHandle> handle);
    cListenerList(const cListenerList&) = delete;
    cListenerList& operator=(const cListenerList&) = delete;
    ~cListenerList();

    // A null observer stands for the handle's own.
    void add(int id, int userId, Model::iObserver* observer = nullptr);

    const std::shared_ptr<Model::iObserverHandle>& handle() const { return fHandle; }

private:
    struct cEntry
    {
        int fId;
        int fUserId;
        Model::iObserver* fObserver;
    };
    Model::pStore fStore;
    std::shared_ptr<Model::iObserverHandle> fHandle;
    std::vector<cEntry> fEntries;
};

} // namespace Block
