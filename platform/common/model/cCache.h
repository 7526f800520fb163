#pragma once
// Float parameters handed out on demand, one per object id, created on the first request and kept for the
// cache's life, so that readers of many model values (the window's drawing) look each name up once.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatParam.h"

#include <memory>
#include <unordered_map>

namespace Model {

class iCache
{
public:
    // Pointers stay valid as long as the cache lives. Id -1 (or an unknown name) throws "cCache::get: invalid id".
    virtual cFloatParam* get(int id) = 0;
    virtual cFloatParam* get(const char* name) = 0;
    virtual ~iCache() = default;
};

// No lock: used from one thread at a time (the owner of the handle).
class cCache final : public iCache, public iObserver
{
public:
    cCache(std::shared_ptr<iStore> store, std::shared_ptr<iObserverHandle> handle, bool withTexts);

    cFloatParam* get(int id) override;
    cFloatParam* get(const char* name) override;
    // The parameters observe their objects themselves.
    void objectChanged(int, int) override {}

private:
    // Declared so that destruction releases the handle, then the parameters, then the store.
    std::shared_ptr<iStore> fStore;
    std::unordered_map<int, std::shared_ptr<cFloatParam>> fParams; // entries are only added
    std::shared_ptr<iObserverHandle> fHandle;
    bool fWithTexts;
};

} // namespace Model

std::shared_ptr<Model::iCache> ModelCache_createInstance(std::shared_ptr<Model::iStore> store,
                                                         std::shared_ptr<Model::iObserverHandle> handle,
                                                         bool withTexts);
