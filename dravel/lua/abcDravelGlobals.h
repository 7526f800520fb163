#pragma once
// The part of the framework globals that does not depend on how resources are stored: the model dump, the
// restarted flag, the named SQLite connections and the named mutexes. The framework's globals and the test doubles
// derive from it.

#include "dravel/lua/cDatabaseRegistry.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/VemiThreads.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class abcDravelGlobals : public iDravelGlobals
{
public:
    explicit abcDravelGlobals(std::shared_ptr<QIM::SQL::iDatabasePaths> databasePaths);

    void modelDebug(const std::shared_ptr<Model::iStore>& store, bool writeIfEmpty, std::vector<int>* ids) override;
    void setRestarted(bool restarted) override { fRestarted.store(restarted, std::memory_order_relaxed); }
    bool hasRestarted() override { return fRestarted.load(std::memory_order_relaxed); }

    bool createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                        const std::string& sql) override;
    bool connectDatabase(const std::string& domain, const std::string& path, const std::string& name) override;
    void disconnectDatabase(const std::string& name) override;
    std::shared_ptr<SQLite::Database> getDatabase(const std::string& name) override;

    std::shared_ptr<VemiThreads::MutexLock> lockMutex(const std::string& name, bool tryLock) override;

protected:
    // For a derived destructor whose teardown lets these go before its own members. Locks still held keep their
    // mutexes; holders of a connection keep it open.
    void releaseNamedMutexes();
    void releaseNamedDatabases() { fDatabases.disconnectAll(); }

private:
    // Written by the reboot, read by scripts of any thread; it carries no other data with it.
    std::atomic<bool> fRestarted{false};
    QIM::SQL::cDatabaseRegistry fDatabases;
    VemiThreads::Mutex fNamedMutexMutex;
    std::map<std::string, std::shared_ptr<VemiThreads::Mutex>> fNamedMutexes; // guarded by fNamedMutexMutex
};
