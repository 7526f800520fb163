/*
 * Keeps one process-wide globals object that is shared by whoever holds it and built on demand by
 * a registered factory. A lookup takes the cache's mutex, hands out the cached object if a holder
 * still keeps it alive, and otherwise runs the factory and remembers the result weakly. Flushing
 * clears that memory under the same mutex, and the registered factory is given the flush as its
 * callback. The rest is default bodies for the interface's optional methods: they throw, except
 * the parameter store's, which works.
 */
#include "dravel/lua/iDravelGlobals.h"

#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <stdexcept>

namespace {

// The object last made, while someone holds it.
struct cGlobalsCache
{
    VemiThreads::Mutex mutex;
    // Both guarded by mutex.
    std::weak_ptr<iDravelGlobals> weak;
    // Only tested for null, never dereferenced: it keeps its old address after the last holder has
    // let the object go, so weak alone tells whether the object still lives.
    iDravelGlobals* plain = nullptr;
};

cGlobalsCache& cache()
{
    static cGlobalsCache sCache;
    return sCache;
}

// A new factory, or none, forgets the object the old one made.
QIM::cRegisteredFactory<tDravelGlobalsFactory> gFactory(nullptr, &flushDravelGlobals);

} // namespace

pDravelGlobals getDravelGlobals()
{
    cGlobalsCache& c = cache();
    VemiThreads::MutexLock lock(c.mutex);
    // lock() takes a strong reference before the test, so the object cannot die between the check
    // and the return.
    if (pDravelGlobals live = c.weak.lock(); live && c.plain)
        return live;
    const tDravelGlobalsFactory factory = gFactory.get();
    if (!factory)
        QIM_THROW(std::runtime_error("getDravelGlobals: no framework globals factory registered"));
    // The factory runs with the mutex held, so two threads that both find the cache empty get one
    // object: the second waits, then finds the first one's.
    pDravelGlobals made = factory();
    if (!made)
        QIM_THROW(std::runtime_error("getDravelGlobals: the framework globals factory made nothing"));
    // Stored only after the null check, so a factory that made nothing leaves the cache unchanged
    // and the next call tries again.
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

void setDravelGlobalsFactory(tDravelGlobalsFactory factory)
{
    gFactory.set(std::move(factory));
}

namespace {

// The noreturn attribute is what lets the value-returning defaults below end without a return
// statement; this function must therefore throw on every path.
[[noreturn]] void notProvided(const char* operation)
{
    QIM_THROW(std::logic_error(std::string(operation) + " is not provided by this globals object"));
}

} // namespace

std::shared_ptr<iSharedUserResource> iDravelGlobals::getCachedUserResource(const std::string&)
{
    notProvided("getCachedUserResource");
}
std::shared_ptr<iSharedUserResource> iDravelGlobals::getUserResource(int, const char*, const char*, bool, const char*)
{
    notProvided("getUserResource");
}
std::string iDravelGlobals::makeUserResourceKey(int, const char*, const char*, bool, const char*)
{
    notProvided("makeUserResourceKey");
}
std::string iDravelGlobals::makeUserCalculationKey(int, const std::string&, const std::string&)
{
    notProvided("makeUserCalculationKey");
}
int iDravelGlobals::setUserResourceCacheMaxUsage(int)
{
    notProvided("setUserResourceCacheMaxUsage");
}
void iDravelGlobals::purgeUserResourceCache(int)
{
    notProvided("purgeUserResourceCache");
}
int iDravelGlobals::getUserResourceCacheUsage()
{
    notProvided("getUserResourceCacheUsage");
}
int iDravelGlobals::tickUserResourceCache()
{
    notProvided("tickUserResourceCache");
}
void iDravelGlobals::scanKitPieceInfo(const std::vector<std::string>&)
{
    notProvided("scanKitPieceInfo");
}
std::shared_ptr<iAESampleManager> iDravelGlobals::getSampleManager()
{
    notProvided("getSampleManager");
}
std::shared_ptr<iMultiSample> iDravelGlobals::getKitPieceInfo(int, int)
{
    notProvided("getKitPieceInfo");
}
// Throws instead of returning -1, which callers would take for a name never entered.
int32_t iDravelGlobals::strokeTypeNameToId(const std::string&)
{
    notProvided("strokeTypeNameToId");
}
std::string iDravelGlobals::getResourceFileHash(const char*, const char*)
{
    notProvided("getResourceFileHash");
}
std::string iDravelGlobals::downloadResource(Model::iProgress&, const char*, const char*, const char*, bool)
{
    notProvided("downloadResource");
}
// The std::function deleter lets this pointer type be returned while SQLite::Database is only
// forward-declared.
tPooledDatabase iDravelGlobals::acquirePooledDatabase(const std::string&, const std::string&)
{
    notProvided("acquirePooledDatabase");
}
std::pair<std::string, std::string> iDravelGlobals::downloadToString(Model::iProgress&, const char*)
{
    notProvided("downloadToString");
}
void iDravelGlobals::resetDownloadStats()
{
    notProvided("resetDownloadStats");
}
void iDravelGlobals::getDownloadStats(unsigned long long&, unsigned int&)
{
    notProvided("getDownloadStats");
}
void iDravelGlobals::installResource(const char*, const char*, const char*, const char*, bool, bool, bool)
{
    notProvided("installResource");
}
bool iDravelGlobals::isAnyInstallProductRunning()
{
    notProvided("isAnyInstallProductRunning");
}
bool iDravelGlobals::isInstallProcessRunning(int)
{
    notProvided("isInstallProcessRunning");
}
int iDravelGlobals::getInstallProcessIndex() const
{
    notProvided("getInstallProcessIndex");
}
std::shared_ptr<iResourceMonitor> iDravelGlobals::getResourceMonitor(std::string, const std::shared_ptr<Model::iStore>&,
                                                                     const std::string&, std::vector<std::string>)
{
    notProvided("getResourceMonitor");
}
std::shared_ptr<iWebsocket> iDravelGlobals::createWebsocketConnection(std::string, std::string, std::string)
{
    notProvided("createWebsocketConnection");
}

std::shared_ptr<Model::iStore> iDravelGlobals::createParameterStore(int maxObjects)
{
    return ModelStore_createInstance(maxObjects);
}
