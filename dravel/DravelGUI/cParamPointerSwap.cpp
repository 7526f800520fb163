#include "dravel/DravelGUI/cParamPointerSwap.h"

#include "platform/audio/api/BlockReflection.h"
#include "platform/audio/api/cAudioSample.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The sample's channel table, or null when the holder has none.
const QIM::cAudioSample* sampleOf(const tSampleHolder* holder)
{
    const cDravelSampleData* data = holder != nullptr ? holder->get() : nullptr;
    return data != nullptr ? data->fSample.get() : nullptr;
}

int tableBytes(const QIM::cAudioSample& sample)
{
    return sample.getChannelCount() * 16;
}

// Equal when the holder in use exists and either neither has a sample or both tables match bit for bit: two
// holders of one sample storage are the same hand-over, two decoded copies are not.
bool sameSampleData(const tSampleHolder* incoming, const tSampleHolder* inUse)
{
    if (inUse == nullptr)
        return false;
    const QIM::cAudioSample* a = sampleOf(incoming);
    const QIM::cAudioSample* b = sampleOf(inUse);
    if (a == nullptr || b == nullptr)
        return a == b;
    return tableBytes(*a) == tableBytes(*b) &&
           std::memcmp(a->getChannelTable(), b->getChannelTable(), size_t(tableBytes(*a))) == 0;
}

// Whether the value already reads as bytes to the audio side, which reads whole 8-byte words: a fresh string
// value (one NUL byte) reads as no words, like an empty one.
bool valueHolds(Model::iStore& store, int id, const void* bytes, int size)
{
    std::vector<uint64_t> words;
    int expected = 0;
    // The size may change between the two reads; read until it holds still.
    do {
        expected = std::max(store.getDataSize(id), 0);
        words.assign((size_t(expected) + 7) / 8, 0);
        store.copyData(id, words.data(), expected);
    } while (store.getDataSize(id) != expected);
    words.resize(size_t(expected) / 8);
    return words.size() * 8 == size_t(size) && (size == 0 || std::memcmp(words.data(), bytes, size_t(size)) == 0);
}

template <typename T, typename tBefore>
void acknowledgeIn(std::map<int, cParamPointerSwap<T>>& swaps, int countId, const Model::pStore& store, tBefore before)
{
    const auto found = swaps.find(countId);
    if (found == swaps.end() || !found->second.fPending)
        return;
    cParamPointerSwap<T>& entry = found->second;
    before(entry);
    entry.acknowledge();
    if (entry.fIncoming)
        entry.swapIn(store);
}

} // namespace

template <typename T> void cParamPointerSwap<T>::publish(const Model::pStore& store, const void* bytes, int size)
{
    const bool first = !std::exchange(fPublishedBefore, true);
    if (first && valueHolds(*store, fObjectId, bytes, size)) {
        acknowledge();
        return;
    }
    store->setData(fObjectId, bytes, size);
}

template <> void cParamPointerSwap<Block::iBlock>::swapIn(const Model::pStore& store)
{
    if (fIncoming == fSlots[size_t(1 - fIndex)]) {
        fIncoming.reset();
        return;
    }
    std::shared_ptr<Block::iBlock>* const slot = &fSlots[size_t(fIndex)];
    // In the registry before the reader can see the value.
    fPublished[size_t(fIndex)] = Model::liveValueRegistry().publishSlot(slot);
    fPending = true;
    *slot = std::move(fIncoming);
    fIncoming.reset();
    const uint64_t address = reinterpret_cast<uintptr_t>(slot);
    publish(store, &address, sizeof address);
}

template <> void cParamPointerSwap<tSampleHolder>::swapIn(const Model::pStore& store)
{
    const std::shared_ptr<tSampleHolder> incoming = fIncoming;
    const std::shared_ptr<tSampleHolder> inUse = fSlots[size_t(1 - fIndex)];
    if (sameSampleData(incoming.get(), inUse.get())) {
        fIncoming.reset();
        return;
    }
    const QIM::cAudioSample* sample = sampleOf(incoming.get());
    const void* table = sample != nullptr ? sample->getChannelTable() : nullptr;
    const int size = sample != nullptr ? tableBytes(*sample) : 0;
    fPublished[size_t(fIndex)] = Model::liveValueRegistry().publishChannelTable(table, size_t(size));
    fPending = true;
    fSlots[size_t(fIndex)] = incoming;
    fIncoming.reset();
    publish(store, table, size);
}

void acknowledgeHandOver(tDataPointerSwaps& swaps, int countId, const Model::pStore& store)
{
    acknowledgeIn(swaps, countId, store, [](cParamPointerSwap<tSampleHolder>&) {});
}

void acknowledgeHandOver(tRootPointerSwaps& swaps, int countId, const Model::pStore& store)
{
    acknowledgeIn(swaps, countId, store, [&](cParamPointerSwap<Block::iBlock>& entry) {
        updateReflectionTreeModel(entry.fSlots[size_t(entry.fIndex)], store);
    });
}
