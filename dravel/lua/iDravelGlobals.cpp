#include "dravel/lua/iDravelGlobals.h"

#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelStore.h"

#include <stdexcept>

namespace {

struct cGlobalsCache
{
    VemiThreads::Mutex mutex;
    // All guarded by mutex.
    DravelGlobalsFactory factory;
    std::weak_ptr<iDravelGlobals> weak;
    iDravelGlobals* plain = nullptr;
};

cGlobalsCache& cache()
{
    static cGlobalsCache sCache;
    return sCache;
}

} // namespace

pDravelGlobals getDravelGlobals()
{
    cGlobalsCache& c = cache();
    VemiThreads::MutexLock lock(c.mutex);
    if (pDravelGlobals live = c.weak.lock(); live && c.plain)
        return live;
    if (!c.factory)
        QIM_THROW(std::runtime_error("getDravelGlobals: no framework globals factory registered"));
    pDravelGlobals made = c.factory();
    if (!made)
        QIM_THROW(std::runtime_error("getDravelGlobals: the framework globals factory made nothing"));
    c.weak = made;
    c.plain = made.get();
    return made;
}

void flushDravelGlobals()
{
    cGlobalsCache& c = cache();
    VemiThreads::MutexLock lock(c.mutex);
    c.plain = nullptr;
    c.weak.reset();
}

void setDravelGlobalsFactory(DravelGlobalsFactory factory)
{
    cGlobalsCache& c = cache();
    VemiThreads::MutexLock lock(c.mutex);
    c.factory = std::move(factory);
    c.plain = nullptr;
    c.weak.reset();
}

std::shared_ptr<Model::iStore> iDravelGlobals::createParameterStore(int maxObjects)
{
    return ModelStore_createInstance(maxObjects);
}

const std::string& iDravelGlobals::getStartDate()
{
    static const std::string sNone;
    return sNone;
}
