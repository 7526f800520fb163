#include "platform/common/model/MetaParams.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cMetaData.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace Model {

namespace {

int createChild(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, bool& created)
{
    const std::string full = std::string(name) + "." + suffix;
    int id = store->nameToId(full.c_str());
    created = id == -1;
    if (created)
        id = store->create(full.c_str(), 0);
    return id;
}

} // namespace

int createMeta(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, float value)
{
    bool created = false;
    const int id = createChild(store, name, suffix, created);
    if (created)
        store->setFloat(id, value);
    return id;
}

int createMetaString(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, const char* text)
{
    bool created = false;
    const int id = createChild(store, name, suffix, created);
    if (created)
        store->setData(id, text, -1);
    return id;
}

int nameToIdThrowOnFail(const std::shared_ptr<iStore>& store, const char* name)
{
    const int id = store->nameToId(name);
    if (id == -1)
        QIM_THROW(std::runtime_error(std::string("No such model param: ") + name));
    return id;
}

std::string& getDataAsText(const std::shared_ptr<iStore>& store, int id, std::string& out, int maxLength)
{
    if (store->getType(id) == 1) {
        store->getString(id, out);
    } else {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(store->getFloat(id)));
        out.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (maxLength >= 0 && out.size() > static_cast<size_t>(maxLength))
        out.resize(static_cast<size_t>(maxLength));
    return out;
}

} // namespace Model

namespace {

void addToSets(const std::shared_ptr<Model::iStore>& store, const std::string& setName, const std::string& paramName,
               bool alsoState)
{
    const auto addTo = [&](const std::string& set) {
        int setId = store->nameToId(set.c_str());
        if (setId == -1)
            setId = store->create(set.c_str(), 1);
        const int paramId = Model::nameToIdThrowOnFail(store, paramName.c_str());
        Model::addToIdArray(store, setId, std::vector<int>{paramId}, true);
    };
    if (alsoState)
        addTo("Set_State");
    addTo("Set_" + setName);
}

} // namespace

void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets_, const std::string& setName,
                    const std::string& paramName, float defaultValue, bool alsoState)
{
    if (addToSets_)
        addToSets(store, setName, paramName, alsoState);
    if (defaultValue == kNoMetaDefault)
        return;
    const std::string spec = Model::metaSpec(defaultValue, Model::Disabled, 0.0f, 1.0f, 0.5f, "%f");
    Model::createMetaString(store, paramName.c_str(), "meta", spec.c_str());
}

void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets_, const std::string& setName,
                    const std::string& paramName, const char* defaultText, bool alsoState)
{
    if (addToSets_)
        addToSets(store, setName, paramName, alsoState);
    const std::string spec = Model::metaSpecString(defaultText);
    Model::createMetaString(store, paramName.c_str(), "meta", spec.c_str());
}
