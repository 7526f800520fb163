#pragma once
// The hand-over of an object built on the message thread to the audio side, without a lock: a new root graph, or
// a decoded sample a block is to play. swapIn publishes the waiting object by writing its pointer value in the
// store (the address of the slot that holds it, or the sample's channel table); the audio side switches to it and
// acknowledges by incrementing the companion "...Count" value; only then is the previous object released, on the
// message thread. Every published value is also entered in the process-wide registry of live values for as long
// as the memory it names is held here, so that a reader refuses bytes a script wrote.
//
// The window owns the entries (two ordered maps by the Count value's id, whose nodes never move) and touches them
// on the message thread only. Each slot stays at one address for the entry's life: the slot list is sized to two
// at construction and never resized, and it keeps its storage when the entry is moved.

#include "dravel/DravelGUI/cUseCachedResourceInScope.h"
#include "platform/PlugWrap/JUCE/cDravelSampleData.h"
#include "platform/audio/api/iBlock.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cLiveValueRegistry.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

template <typename T> class cParamPointerSwap
{
public:
    cParamPointerSwap(int objectId, std::shared_ptr<T> first)
        : fObjectId(objectId), fSlots(2), fIncoming(std::move(first))
    {}

    // Publishes fIncoming unless it matches the object in use, which it then drops. Called only while the entry
    // is not pending and fIncoming holds an object. What the store's write throws passes on; the entry then stays
    // pending with the object in its slot.
    void swapIn(const Model::pStore& store);

    // The audio side switched to the published object: the object it used before is released and the slot it
    // was in becomes the next one published. False, changing nothing, when no publish was pending.
    bool acknowledge()
    {
        if (!fPending)
            return false;
        fPending = false;
        fIndex = 1 - fIndex;
        // Withdrawn before the memory it names goes.
        fPublished[fIndex].withdraw();
        fSlots[fIndex].reset();
        return true;
    }

    // The object waiting to be published; a newer one replaces it.
    void offer(std::shared_ptr<T> object) { fIncoming = std::move(object); }

    int32_t fObjectId;
    bool fPending = false;
    std::vector<std::shared_ptr<T>> fSlots;
    int64_t fIndex = 0;
    std::shared_ptr<T> fIncoming;

private:
    // Writes bytes unless this first publish finds them in the value already: the reader would see no change and
    // never acknowledge, so the slot counts as the one in use at once.
    void publish(const Model::pStore& store, const void* bytes, int size);

    // The registry entry of each slot's published value; declared after the slots, so withdrawn before they go.
    std::array<Model::cLiveValueRegistry::cPublication, 2> fPublished;
    bool fPublishedBefore = false;
};

using tSampleHolder = cUseCachedResourceInScope<cDravelSampleData>;
using tDataPointerSwaps = std::map<int, cParamPointerSwap<tSampleHolder>>;
using tRootPointerSwaps = std::map<int, cParamPointerSwap<Block::iBlock>>;

template <> void cParamPointerSwap<Block::iBlock>::swapIn(const Model::pStore& store);
template <> void cParamPointerSwap<tSampleHolder>::swapIn(const Model::pStore& store);

// The acknowledgement of the Count value countId: the entry acknowledges, then publishes what waits. Nothing for
// an id without an entry or an entry not pending. The root-graph variant first passes the block it acknowledges
// to the block-tree reflection.
void acknowledgeHandOver(tDataPointerSwaps& swaps, int countId, const Model::pStore& store);
void acknowledgeHandOver(tRootPointerSwaps& swaps, int countId, const Model::pStore& store);

// The hand-overs of a window that closes: its pointer values are emptied, and the entries, with every object
// the audio side may still read, kept by whoever outlives the audio side.
struct cPointerSwaps
{
    tDataPointerSwaps fData;
    tRootPointerSwaps fRoots;
};
