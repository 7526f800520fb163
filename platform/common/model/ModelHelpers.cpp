#include "platform/common/model/ModelHelpers.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace Model {

int getOrCreateFloat(const std::shared_ptr<iStore>& store, const char* name, bool withAudioToGui, float defaultValue)
{
    int id = store->nameToId(name);
    if (id == -1) {
        id = store->create(name, 0);
        store->setFloat(id, defaultValue);
    }
    if (withAudioToGui) {
        const std::string companion = std::string(name) + ".AudioToGui";
        if (store->nameToId(companion.c_str()) == -1)
            store->setFloat(store->create(companion.c_str(), 0), 1.0f);
    }
    return id;
}

int childNameToId(const std::shared_ptr<iStore>& store, int parentId, const char* child, bool createIfMissing, int type)
{
    const std::string name = std::string(store->getName(parentId)) + "." + child;
    const int id = store->nameToId(name.c_str());
    if (id == -1 && createIfMissing)
        return store->create(name.c_str(), type);
    return id;
}

void addToIdArray(const std::shared_ptr<iStore>& store, int arrayId, const std::vector<int>& ids, bool skipPresent)
{
    if (ids.empty())
        return;
    std::vector<int32_t> list;
    // Sized until a second look agrees: another thread may write the list meanwhile.
    for (int size = store->getDataSize(arrayId);;) {
        list.resize(static_cast<size_t>(size) / sizeof(int32_t));
        const int again = store->getDataSize(arrayId);
        if (again == size)
            break;
        size = again;
    }
    const int bytes = static_cast<int>(list.size() * sizeof(int32_t));
    list.resize(static_cast<size_t>(store->copyData(arrayId, list.data(), bytes)) / sizeof(int32_t));
    for (const int id : ids)
        if (!skipPresent || std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    store->setData(arrayId, list.data(), static_cast<int>(list.size() * sizeof(int32_t)));
}

} // namespace Model
