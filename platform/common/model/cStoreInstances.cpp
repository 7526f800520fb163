// The process-wide list of live stores with instance numbers and counts, the operations across stores, and the
// named pointers.

#include "platform/common/model/cStore.h"

#include <algorithm>

namespace Model {

namespace {

// Constant-initialised and never destroyed, so that it can be read after the list itself has gone.
std::atomic<bool> gStoreInstancesGone{false};

} // namespace

struct cStore::cStoreInstances
{
    ~cStoreInstances() { gStoreInstancesGone = true; }

    juce::ReadWriteLock fStoreInstancesLock;
    std::vector<cStore*> fStoreInstances; // guarded by fStoreInstancesLock; in construction order
    std::atomic<int> fNextInstanceId{0};
};

cStore::cStoreInstances& cStore::storeInstances()
{
    static cStoreInstances instances;
    return instances;
}

void cStore::joinStoreInstances()
{
    cStoreInstances& instances = storeInstances();
    try {
        {
            const juce::ScopedWriteLock lock(instances.fStoreInstancesLock);
            instances.fStoreInstances.push_back(this);
            const int id = create("InstanceId", 0);
            fInstanceId = instances.fNextInstanceId.fetch_add(1);
            setFloat(id, static_cast<float>(fInstanceId));
        }
        fInstanceCountId = create("InstanceCount", 0);
    } catch (...) {
        leaveStoreInstances();
        publishInstanceCount();
        throw;
    }
    publishInstanceCount();
}

void cStore::leaveStoreInstances()
{
    // A store that outlives the list (held by a static that dies after it) has nobody left to tell.
    if (gStoreInstancesGone)
        return;
    cStoreInstances& instances = storeInstances();
    const juce::ScopedWriteLock lock(instances.fStoreInstancesLock);
    auto& list = instances.fStoreInstances;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The count is taken under the same read lock as the writes: a change of the list waits for every publication
// in progress, so an older count can never overwrite a newer one.
void cStore::publishInstanceCount()
{
    if (gStoreInstancesGone)
        return;
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    const float count = static_cast<float>(instances.fStoreInstances.size());
    for (cStore* store : instances.fStoreInstances) {
        const int id = store->nameToId("InstanceCount");
        if (id >= 0)
            store->setFloat(id, count);
    }
}

int cStore::getInstanceCount()
{
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    return static_cast<int>(instances.fStoreInstances.size());
}

namespace {

// Calls f(k, id, store) for the k-th live store with the id of its object named name, or -1 where it has none.
template <typename F> void forEachLiveStore(const std::vector<cStore*>& stores, const char* name, F&& f)
{
    for (size_t k = 0; k < stores.size(); ++k)
        f(k, name != nullptr ? stores[k]->nameToId(name) : -1, *stores[k]);
}

} // namespace

void cStore::getFloatInAllInstances(int id, std::vector<float>& out)
{
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    out.assign(instances.fStoreInstances.size(), 0.0f);
    forEachLiveStore(instances.fStoreInstances, getName(id), [&](size_t k, int storeId, cStore& store) {
        if (storeId >= 0)
            out[k] = store.getFloat(storeId);
    });
}

void cStore::getStringInAllInstances(int id, std::vector<std::string>& out)
{
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    out.assign(instances.fStoreInstances.size(), std::string());
    forEachLiveStore(instances.fStoreInstances, getName(id), [&](size_t k, int storeId, cStore& store) {
        if (storeId >= 0)
            store.getString(storeId, out[k]);
    });
}

void cStore::setFloatInAllInstances(int id, float value)
{
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    forEachLiveStore(instances.fStoreInstances, getName(id), [&](size_t, int storeId, cStore& store) {
        if (storeId >= 0)
            store.setFloat(storeId, value);
    });
}

void cStore::setStringInAllInstances(int id, const char* text)
{
    cStoreInstances& instances = storeInstances();
    const juce::ScopedReadLock lock(instances.fStoreInstancesLock);
    forEachLiveStore(instances.fStoreInstances, getName(id), [&](size_t, int storeId, cStore& store) {
        if (storeId >= 0)
            store.setData(storeId, text, -1);
    });
}

void* cStore::getPointer(const std::string& name)
{
    const juce::ScopedReadLock lock(fLock);
    return fPointers.at(name);
}

void cStore::setPointer(const std::string& name, void* pointer)
{
    const juce::ScopedWriteLock lock(fLock);
    fPointers[name] = pointer;
}

} // namespace Model
