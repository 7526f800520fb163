#include "platform/common/model/MetaParams.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/CLocaleNumbers.h"

#include <stdexcept>

namespace Model {

namespace {

std::string childName(const char* name, const char* suffix)
{
    std::string full = name ? name : "";
    full += '.';
    full += suffix ? suffix : "";
    return full;
}

} // namespace

int createMeta(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, float value)
{
    const std::string full = childName(name, suffix);
    int id = store->nameToId(full.c_str());
    if (id == -1) {
        id = store->create(full.c_str(), 0);
        store->setFloat(id, value);
    }
    return id;
}

int createMetaString(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, const char* text)
{
    const std::string full = childName(name, suffix);
    int id = store->nameToId(full.c_str());
    if (id == -1) {
        id = store->create(full.c_str(), 1);
        store->setData(id, text ? text : "", -1);
    }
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
        out.clear();
        CLocale::appendG(out, store->getFloat(id));
    }
    if (maxLength >= 0 && out.size() > static_cast<std::size_t>(maxLength))
        out.resize(static_cast<std::size_t>(maxLength));
    return out;
}

} // namespace Model
