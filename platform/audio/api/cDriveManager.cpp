/*
 * Keeps processors registered under integer keys and derives from them a drive list in descending
 * key order. Adding and removing change only fRegistrations; the list follows at the next rebuild.
 * fDriveKeys runs parallel to fDriveList, so a position found in one indexes the other.
 */
#include "platform/audio/api/cDriveManager.h"

#include <algorithm>
#include <functional>

namespace Block {

int32_t cDriveManager::addProcessor(int32_t base, iProcessor* processor)
{
    std::lock_guard<std::mutex> lock(fBuildMutex);
    // Bands are 20000 keys apart, so a long-lived instance's serial reaches the next band: a key already taken
    // is passed over rather than overwritten.
    int32_t key = base + fNextSerial++;
    while (fRegistrations.count(key) != 0)
        key = base + fNextSerial++;
    fRegistrations[key] = cDriveEntry{true, -1, processor};
    return key;
}

void cDriveManager::removeProcessor(int32_t key)
{
    std::lock_guard<std::mutex> lock(fBuildMutex);
    // An entry already listed keeps its processor pointer until the next rebuild.
    fRegistrations.erase(key);
}

void cDriveManager::setEnabled(int32_t key, bool on)
{
    // The keys descend, hence std::greater. With keys 30, 20, 10, both 20 and 25 land on index 1,
    // and the equality test then turns 25 away.
    const auto it = std::lower_bound(fDriveKeys.begin(), fDriveKeys.end(), key, std::greater<int32_t>());
    if (it != fDriveKeys.end() && *it == key)
        fDriveList[static_cast<size_t>(it - fDriveKeys.begin())].fActive = on;
}

void cDriveManager::rebuild()
{
    rebuildListing(nullptr);
}

void cDriveManager::rebuild(const std::vector<const iProcessor*>& keep)
{
    rebuildListing(&keep);
}

void cDriveManager::getRegisteredProcessors(std::vector<const iProcessor*>& out)
{
    out.clear();
    {
        std::lock_guard<std::mutex> lock(fBuildMutex);
        for (const auto& [key, entry] : fRegistrations)
            out.push_back(entry.fProcessor);
    }
    // This is the order rebuildListing's binary search needs, so a subset kept in this order can
    // serve as keep.
    std::sort(out.begin(), out.end(), std::less<const iProcessor*>());
}

void cDriveManager::rebuildListing(const std::vector<const iProcessor*>* keep)
{
    std::lock_guard<std::mutex> lock(fBuildMutex);
    fDriveList.clear();
    fDriveKeys.clear();
    for (auto it = fRegistrations.rbegin(); it != fRegistrations.rend(); ++it) {
        // A null keep lists everything, an empty one nothing.
        if (keep != nullptr &&
            !std::binary_search(keep->begin(), keep->end(), it->second.fProcessor, std::less<const iProcessor*>())) {
            it->second.fIndex = -1;
            continue;
        }
        it->second.fIndex = static_cast<int32_t>(fDriveList.size());
        // Entries start active, so a rebuild undoes earlier setEnabled(key, false) calls.
        fDriveList.push_back(cDriveEntry{true, it->second.fIndex, it->second.fProcessor});
        fDriveKeys.push_back(it->first);
    }
}

} // namespace Block
