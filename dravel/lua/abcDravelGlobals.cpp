#include "dravel/lua/abcDravelGlobals.h"

abcDravelGlobals::abcDravelGlobals(std::shared_ptr<QIM::SQL::iDatabasePaths> databasePaths)
    : fDatabases(std::move(databasePaths))
{}

bool abcDravelGlobals::createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                                      const std::string& sql)
{
    return fDatabases.createDatabase(domain, path, name, sql);
}

bool abcDravelGlobals::connectDatabase(const std::string& domain, const std::string& path, const std::string& name)
{
    return fDatabases.connectDatabase(domain, path, name);
}

void abcDravelGlobals::disconnectDatabase(const std::string& name)
{
    fDatabases.disconnectDatabase(name);
}

std::shared_ptr<SQLite::Database> abcDravelGlobals::getDatabase(const std::string& name)
{
    return fDatabases.getDatabase(name);
}
