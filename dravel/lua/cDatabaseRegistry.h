#pragma once
// Named SQLite connections shared by every Lua state and native user of the process. The framework globals
// own one registry; the files are named by resource domain and path through a narrow path service.

#include "platform/common/VemiThreads.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace SQLite {
class Database;
}

namespace QIM::SQL {

// What the registry needs of the resource domains. Paths are UTF-8.
class iDatabasePaths
{
public:
    virtual ~iDatabasePaths() = default;
    // The file-system path that (domain, path) has or would have.
    virtual std::string getFullPath(const std::string& domain, const std::string& path) = 0;
    virtual bool exists(const std::string& domain, const std::string& path) = 0;
    virtual void createParentFolders(const std::string& domain, const std::string& path) = 0;
    // Deletes the file; a missing file is no error, other failures throw.
    virtual void remove(const std::string& domain, const std::string& path) = 0;
};

class cDatabaseRegistry
{
public:
    static constexpr int kBusyTimeoutMs = 2000;

    explicit cDatabaseRegistry(std::shared_ptr<iDatabasePaths> paths);
    ~cDatabaseRegistry();

    // Creates a new file, runs sql (any number of statements) in one transaction and holds the connection
    // under name, replacing one of that name. False when the file exists or the creation fails; a file
    // half-made by a failure is removed.
    bool createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                        const std::string& sql);
    // True when a connection of that name exists afterwards; an existing one stays, whatever its file.
    // False when the file is missing; a failure to open it throws.
    bool connectDatabase(const std::string& domain, const std::string& path, const std::string& name);
    // The file closes when the last holder of the connection lets it go.
    void disconnectDatabase(const std::string& name);
    // Empty when no connection has that name.
    std::shared_ptr<SQLite::Database> getDatabase(const std::string& name);
    // disconnectDatabase of every name.
    void disconnectAll();

private:
    const std::shared_ptr<iDatabasePaths> fPaths;
    VemiThreads::Mutex fDatabaseMutex;
    // Guarded by fDatabaseMutex; statements run on the connections outside it.
    std::unordered_map<std::string, std::shared_ptr<SQLite::Database>> fDatabases;
};

} // namespace QIM::SQL
