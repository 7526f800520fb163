/*
 * Reads model values that may be missing, steps a wrapping counter, and pairs each listener added
 * through a cListenerList with its removal.
 */
#include "platform/audio/BlockSystem/BlockModelValues.h"

#include "platform/audio/dsp/SaturatingInt.h"

#include <utility>

namespace Block {

float readLookedUpFloat(const Model::pStore& store, int id, float fallback)
{
    return id < 0 ? fallback : store->getFloat(id);
}

void advanceActivityCounter(const Model::pStore& store, int id)
{
    constexpr int kWrap = 9999;
    // Results stay below 9999, where a float holds each integer exactly: 9998 goes to 0, and 12000
    // to 2002.
    const int value = saturatingInt(store->getFloat(id), 0) % kWrap;
    store->setFloat(id, static_cast<float>((value + 1) % kWrap));
}

cListenerList::cListenerList(Model::pStore store, std::shared_ptr<Model::iObserverHandle> handle)
    : fStore(std::move(store)), fHandle(std::move(handle))
{}

cListenerList::~cListenerList()
{
    // Removal repeats the handle, ids and observer given to add, null observer included.
    for (const cEntry& entry : fEntries)
        fStore->removeListener(fHandle, entry.fId, entry.fUserId, entry.fObserver);
}

void cListenerList::add(int id, int userId, Model::iObserver* observer)
{
    fStore->addListener(fHandle, id, userId, observer, false);
    fEntries.push_back({id, userId, observer});
}

} // namespace Block
