/*
 * Looks a parameter up by object id and, on a miss, binds a new one through the shared handle
 * before storing it in the map. Lookups by name resolve to an id first, so both routes share one
 * entry.
 */
#include "platform/common/model/cCache.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/cMetaData.h"

#include <stdexcept>

namespace Model {

cCache::cCache(std::shared_ptr<iStore> store, std::shared_ptr<iObserverHandle> handle, bool withTexts)
    : fStore(std::move(store)), fHandle(std::move(handle)), fWithTexts(withTexts)
{}

cFloatParam* cCache::get(int id)
{
    // Checked before the map, so -1 can't reach init, where it would mean binding by name.
    if (id == -1)
        QIM_THROW(std::runtime_error("cCache::get: invalid id"));
    const auto found = fParams.find(id);
    if (found != fParams.end())
        return found->second.get();

    static const std::string defaultSpec = metaSpec(0.0f, Disabled, 0.0f, 1.0f, 0.5f, "%f");
    auto param = std::make_shared<cFloatParam>();
    // A parameter whose binding failed (a full store) is not kept: the next request tries again.
    param->init(fStore, nullptr, id, fHandle, defaultSpec, fWithTexts, false);
    return fParams.emplace(id, std::move(param)).first->second.get();
}

cFloatParam* cCache::get(const char* name)
{
    // An unknown name resolves to -1, which the id overload rejects by throwing.
    return get(fStore->nameToId(name));
}

} // namespace Model

std::shared_ptr<Model::iCache> ModelCache_createInstance(std::shared_ptr<Model::iStore> store,
                                                         std::shared_ptr<Model::iObserverHandle> handle, bool withTexts)
{
    return std::make_shared<Model::cCache>(std::move(store), std::move(handle), withTexts);
}
