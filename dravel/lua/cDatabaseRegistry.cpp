/*
 * Keeps a map from name to shared SQLite connection, filled by creating or opening a file and
 * emptied by name or all at once. One mutex covers the map and also the file checks, opening and
 * creation script, so a long script holds up other callers. Lookups hand out shared pointers, so
 * dropping a name ends only the registry's share of the connection.
 */
#include "dravel/lua/cDatabaseRegistry.h"

#include "dravel/lua/SQLAccess.h"
#include "platform/common/LogUtils.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace QIM::SQL {

namespace {

bool infoTracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

} // namespace

cDatabaseRegistry::cDatabaseRegistry(std::shared_ptr<iDatabasePaths> paths) : fPaths(std::move(paths))
{
    fDatabases.max_load_factor(1.0f);
}

cDatabaseRegistry::~cDatabaseRegistry() = default;

bool cDatabaseRegistry::createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                                       const std::string& sql)
{
    loadDatabaseExtensions();
    VemiThreads::MutexLock lock(fDatabaseMutex);
    const std::string fullPath = fPaths->getFullPath(domain, path);
    if (fPaths->exists(domain, path)) {
        if (infoTracing())
            QIM::trace(QIM::INFO, "Attempt to create database at location: %s. File already exists", fullPath.c_str());
        return false;
    }
    fPaths->createParentFolders(domain, path);
    try {
        auto db =
            std::make_shared<SQLite::Database>(fullPath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
        // Declared after db, so on a throw it rolls back before the connection closes; both are
        // gone when the handler runs, and the file is no longer held open here when it is removed
        // below.
        SQLite::Transaction transaction(*db);
        db->exec(sql);
        transaction.commit();
        // Stored only after the commit: if the second of three statements fails, an older
        // connection under this name stays in place.
        fDatabases[name] = std::move(db);
        return true;
    } catch (const std::exception& e) {
        if (infoTracing())
            QIM::trace(QIM::INFO, "Database creation at location %s failed with the following error: %s",
                       fullPath.c_str(), e.what());
    }
    fPaths->remove(domain, path);
    if (fPaths->exists(domain, path) && infoTracing())
        QIM::trace(QIM::INFO, "Could not delete newly created database file at location %s. Something is wrong.",
                   fullPath.c_str());
    return false;
}

bool cDatabaseRegistry::connectDatabase(const std::string& domain, const std::string& path, const std::string& name)
{
    // Connections to files made in an earlier run need the SQL functions as much as new ones.
    loadDatabaseExtensions();
    VemiThreads::MutexLock lock(fDatabaseMutex);
    // The name decides before the path is looked at: with "x" open on a.db, connecting "x" to b.db
    // returns true and "x" still means a.db.
    if (fDatabases.count(name)) {
        if (infoTracing())
            QIM::trace(QIM::INFO,
                       "Attempting to connect to database %s. A connection with the same name already exists. Not "
                       "creating a new connection.",
                       name.c_str());
        return true;
    }
    const std::string fullPath = fPaths->getFullPath(domain, path);
    if (!fPaths->exists(domain, path)) {
        if (infoTracing())
            QIM::trace(QIM::INFO,
                       "Attempting to connect to database %s with path %s failed. File doesn't seem to exist.",
                       name.c_str(), fullPath.c_str());
        return false;
    }
    // The right side is evaluated first, so a throwing open leaves no null entry that the count
    // check above would take for a connection. Without OPEN_CREATE, a file that vanished since the
    // check is not made anew.
    fDatabases[name] = std::make_shared<SQLite::Database>(fullPath, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    return true;
}

void cDatabaseRegistry::disconnectDatabase(const std::string& name)
{
    // Declared before the lock and so destroyed after it: if this is the last share, the file
    // closes with the mutex already released.
    std::shared_ptr<SQLite::Database> closing;
    VemiThreads::MutexLock lock(fDatabaseMutex);
    if (auto it = fDatabases.find(name); it != fDatabases.end()) {
        closing = std::move(it->second);
        fDatabases.erase(it);
    }
}

void cDatabaseRegistry::disconnectAll()
{
    std::unordered_map<std::string, std::shared_ptr<SQLite::Database>> closing;
    VemiThreads::MutexLock lock(fDatabaseMutex);
    // The swap empties the registry in one step under the lock; the connections are let go after
    // unlocking, as in disconnectDatabase.
    closing.swap(fDatabases);
}

std::shared_ptr<SQLite::Database> cDatabaseRegistry::getDatabase(const std::string& name)
{
    VemiThreads::MutexLock lock(fDatabaseMutex);
    auto it = fDatabases.find(name);
    // The pointer is copied while the lock is held, so a concurrent disconnect cannot close the
    // connection under the caller.
    return it == fDatabases.end() ? nullptr : it->second;
}

} // namespace QIM::SQL
