// Pooled SQLite connections of the framework globals.

#include "dravel/globals/cDravelGlobals.h"
#include "dravel/lua/SQLAccess.h"
#include "dravel/lua/cDatabaseRegistry.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/cObjectPool.h"

#include <SQLiteCpp/Database.h>

tPooledDatabase cDravelGlobals::acquirePooledDatabase(const std::string& domain, const std::string& path)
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
