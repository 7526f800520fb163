// Named mutexes and pooled SQLite connections of the framework globals.

#include "dravel/globals/cDravelGlobals.h"
#include "dravel/lua/SQLAccess.h"
#include "dravel/lua/cDatabaseRegistry.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/cObjectPool.h"

#include <sstream>
#include <thread>

#include <SQLiteCpp/Database.h>

namespace {

bool infoTracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

std::string currentThreadText()
{
    std::ostringstream text;
    text << std::this_thread::get_id();
    return text.str();
}

} // namespace

std::shared_ptr<VemiThreads::MutexLock> cDravelGlobals::lockMutex(const std::string& name, bool tryLock)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s",
          "virtual const std::shared_ptr<VemiThreads::MutexLock> cDravelGlobals::lockMutex(const std::string &, bool)");
    if (infoTracing())
        QIM::trace(QIM::INFO, "locking global mutex %s", name.c_str());
    std::shared_ptr<VemiThreads::Mutex> mutex;
    {
        VemiThreads::MutexLock registry(fNamedMutexMutex);
        std::shared_ptr<VemiThreads::Mutex>& entry = fNamedMutexes[name];
        if (!entry)
            entry = std::make_shared<VemiThreads::Mutex>();
        mutex = entry;
    }
    if (!tryLock)
        return std::make_shared<VemiThreads::MutexLock>(*mutex);
    if (!mutex->tryToLock()) {
        if (infoTracing())
            QIM::trace(QIM::INFO, "lock: try fail, thread %s", currentThreadText().c_str());
        return {};
    }
    if (infoTracing())
        QIM::trace(QIM::INFO, "lock: try success, thread %s", currentThreadText().c_str());
    // The try's hold is kept: the lock object takes the recursive mutex once more (never waiting, as this thread
    // holds it) and the try's own hold is then given up. Letting go first would let another thread in between.
    auto lock = std::make_shared<VemiThreads::MutexLock>(*mutex);
    mutex->unlock();
    return lock;
}

pPooledDatabase cDravelGlobals::acquirePooledDatabase(const std::string& domain, const std::string& path)
{
    QIM::SQL::loadDatabaseExtensions();
    const std::string fullPath = ConvertToUTF8(fResourceInstance->getResourcePath(domain.c_str(), path.c_str()));
    // Held through the acquisition, so that clearDatabasePools never takes a pool away from under it.
    std::lock_guard<std::mutex> lock(fDatabasePoolsMutex);
    std::shared_ptr<cObjectPool<SQLite::Database>>& pool = fDatabasePools[fullPath];
    if (!pool)
        pool = std::make_shared<cObjectPool<SQLite::Database>>();
    return pool->acquireOrCreate(fullPath, SQLite::OPEN_READWRITE, QIM::SQL::cDatabaseRegistry::kBusyTimeoutMs);
}

void cDravelGlobals::clearDatabasePools()
{
    std::map<std::string, std::shared_ptr<cObjectPool<SQLite::Database>>> pools;
    {
        std::lock_guard<std::mutex> lock(fDatabasePoolsMutex);
        pools.swap(fDatabasePools);
    }
    // Destroying a pool waits for its lent connections; other threads may acquire meanwhile, from new pools.
    pools.clear();
}
