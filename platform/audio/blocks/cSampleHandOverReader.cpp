#include "platform/audio/blocks/cSampleHandOverReader.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cLiveValueRegistry.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace Block {

cHandOverChannels handOverChannels(const std::vector<uint64_t>& list)
{
    cHandOverChannels channels;
    if (list.size() < 2)
        return channels;
    const uint64_t frames = list[1] > list[0] ? (list[1] - list[0]) / sizeof(float) : 0;
    channels.fFrames = static_cast<int>(std::min<uint64_t>(frames, INT_MAX));
    channels.fChannels = static_cast<int>(list.size() / 2);
    channels.fLeft = reinterpret_cast<const float*>(static_cast<uintptr_t>(list[0]));
    channels.fRight =
        channels.fChannels > 1 ? reinterpret_cast<const float*>(static_cast<uintptr_t>(list[2])) : channels.fLeft;
    return channels;
}

cSampleHandOverReader::cSampleHandOverReader()
{
    fCurrent.reserve(kReservedAddresses);
    fPending.reserve(kReservedAddresses);
}

void cSampleHandOverReader::init(Model::pStore store, int listId, int countId)
{
    fStore = std::move(store);
    fListId = listId;
    fCountId = countId;
    const char* name = fStore->getName(listId);
    fListName = name != nullptr ? name : "";
}

void cSampleHandOverReader::readPending()
{
    // More channels than any sample has: not copied (nor hashed) on the rendering thread at all.
    if (fStore->getDataSize(fListId) <= static_cast<int>(kMaxChannels * 2 * sizeof(uint64_t))) {
        Model::readRecords(fStore, fListId, fPending);
        if (Model::liveValueRegistry().isLiveChannelTable(fPending.data(), fPending.size() * sizeof(uint64_t))) {
            fRefusalTraced = false;
            return;
        }
    }
    if (!fRefusalTraced) {
        fRefusalTraced = true;
        QIM::trace(QIM::ERROR, "%s: %d bytes that no sample hand-over published, read as no sample", fListName.c_str(),
                   fStore->getDataSize(fListId));
    }
    fPending.clear();
}

void cSampleHandOverReader::takePending()
{
    fCurrent.swap(fPending);
    fStore->setFloat(fCountId, fStore->getFloat(fCountId) + 1.0f);
}

} // namespace Block
