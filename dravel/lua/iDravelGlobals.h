#pragma once
// The process-wide framework object as the Lua bridge and the layers beside it see it. The object itself is
// made by a factory that the program registers at start-up (the framework's own globals, or a test double), so
// that this library never links the layer that implements it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Model {
class iStore;
class iProgress;
} // namespace Model
class iIOBackend;
class iIOResourceInstance;
class iZVResourceInputStream;
class cResourceLock;
class iDravelHTTPGlobalState;
class iSharedUserResource;
class iAESampleManager;
class iMultiSample;
class iResourceMonitor;
class iWebsocket;
using pResourceLock = std::shared_ptr<cResourceLock>;
// A readable stream over a resource; empty when the resource was not found.
using pResourceInputStream = std::shared_ptr<iZVResourceInputStream>;
// The files with the extension "luaInit" of each start-up scan: (domain, bare file names), in scan order.
using tLuaInitFiles = std::vector<std::pair<std::string, std::vector<std::string>>>;
namespace SQLite {
class Database;
}
// A pooled connection: given back to its pool when the pointer goes.
using tPooledDatabase = std::unique_ptr<SQLite::Database, std::function<void(SQLite::Database*)>>;
namespace VemiThreads {
class MutexLock;
}

// Strings are UTF-8. domain, path, flat: a resource domain, a path in it, and whether the path is a bare file
// name to be found wherever the domain's scans saw it.
class iDravelGlobals
{
public:
    virtual ~iDravelGlobals() = default;

    // Storage back ends of domains: an SQLite file store, a 1 MiB write-behind buffer in front of the registered
    // back end (std::runtime_error "No backend exists for domain: " without one), the registered back end or empty.
    virtual void addSQLiteDomain(const char* domain, const char* databasePath) = 0;
    virtual void addWriteBufferToDomain(const char* domain) = 0;
    virtual std::shared_ptr<iIOBackend> getDomainBackend(const char* domain) = 0;

    virtual std::vector<uint8_t>& getRawResource(const char* domain, const char* path, bool flat,
                                                 std::vector<uint8_t>& out, bool unused) = 0;
    virtual std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                         bool unused) = 0;
    virtual bool resourceExists(const char* domain, const char* path, bool flat) = 0;
    // The inter-process lock of a resource (empty when not taken within timeout ms); flat is not looked at.
    virtual pResourceLock lockResource(const char* domain, const char* path, bool flat, int timeout) = 0;
    virtual bool isResourceLocked(const char* domain, const char* path, bool flat) = 0;
    virtual void saveTextResource(const char* domain, const char* path, bool flat, const std::string& text,
                                  bool append) = 0;
    virtual void saveRawResource(const char* domain, const char* path, bool flat, const char* data, uint32_t size,
                                 bool append) = 0;
    virtual std::string getFullPath(const char* domain, const char* path, bool flat) = 0;
    virtual void removeResource(const char* domain, const char* path, bool flat) = 0;
    virtual void checkPermissionsRecursive(const char* domain, const char* path, bool flat, bool checkOwner,
                                           bool executable) = 0;
    virtual void setPermissionsRecursive(const char* domain, const char* path, bool flat, bool executable) = 0;
    virtual int64_t getResourceSize(const char* domain, const char* path, bool flat) = 0;
    virtual std::string getResourceModifiedTime(const char* domain, const char* path, bool flat) = 0;
    virtual std::string getResourceHash(const char* domain, const char* path, bool flat) = 0;

    // Starts, opens or reveals a resource (kinds as iIOResourceInstance::execute); false when that failed.
    virtual bool execute(const char* kind, const char* domain, const char* path, bool flat, const char* arguments,
                         bool asRoot, const char* executableName) = 0;
    // With keepExisting an existing destination stays as it is; a source that does not open changes nothing.
    virtual void copyResource(const char* destinationDomain, const char* destinationPath, const char* sourceDomain,
                              const char* sourcePath, bool keepExisting, bool flat) = 0;

    virtual pResourceInputStream openResource(const char* domain, const char* path, bool flat) = 0;
    virtual void startResourceScan(const char* domain, bool forceRescan, bool unused) = 0;
    // Appends to list; extensions is one or more extensions separated by ";" (empty: every file).
    virtual void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                                 std::vector<std::string>& list) = 0;

    virtual const tLuaInitFiles& getLuaInitFiles() = 0;
    // The shared resource instance; it lives as long as the globals object.
    virtual iIOResourceInstance* getResourceInstance() = 0;
    virtual const std::string& getStartDate() = 0;
    virtual std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() = 0;

    // Writes "Settings/model_debug.txt" of the "user" domain: one line "name,value" per object in id order; ids,
    // when given, collects the ids written. A failed write is shown as an alert, never thrown.
    virtual void modelDebug(const std::shared_ptr<Model::iStore>& store, bool writeIfEmpty, std::vector<int>* ids) = 0;
    virtual void setRestarted(bool restarted) = 0;
    virtual bool hasRestarted() = 0;

    // The instance's parameter store. The framework's globals fill it from "Params.csv" of "app"; the default is an
    // empty store.
    virtual std::shared_ptr<Model::iStore> createParameterStore(int maxObjects);

    virtual bool createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                                const std::string& sql) = 0;
    virtual bool connectDatabase(const std::string& domain, const std::string& path, const std::string& name) = 0;
    virtual void disconnectDatabase(const std::string& name) = 0;
    virtual std::shared_ptr<SQLite::Database> getDatabase(const std::string& name) = 0;

    // Process-wide named mutexes: a named mutex is recursive and lives as long as the globals; a try on a busy
    // name returns empty at once.
    virtual std::shared_ptr<VemiThreads::MutexLock> lockMutex(const std::string& name, bool tryLock) = 0;

    // The user-resource cache and the kit-piece scan belong to the framework's own globals; doubles that do not
    // provide them throw std::logic_error. Keys: "|||" + 'A' + type + spec + "@@@" + resource key, and for a
    // calculation the source key + "|||" + 'a' + type + spec.
    virtual std::shared_ptr<iSharedUserResource> getCachedUserResource(const std::string& key);
    virtual std::shared_ptr<iSharedUserResource> getUserResource(int type, const char* domain, const char* path,
                                                                 bool flat, const char* spec);
    virtual std::string makeUserResourceKey(int type, const char* domain, const char* path, bool flat,
                                            const char* spec);
    virtual std::string makeUserCalculationKey(int type, const std::string& spec, const std::string& sourceKey);
    virtual int setUserResourceCacheMaxUsage(int bytes);
    // Releases least recently used resources until the usage is below (100 - percentage) % of the budget.
    virtual void purgeUserResourceCache(int percentage);
    virtual int getUserResourceCacheUsage();
    virtual int tickUserResourceCache();
    // Once in the life of the globals; later calls return at once.
    virtual void scanKitPieceInfo(const std::vector<std::string>& domains);
    virtual std::shared_ptr<iAESampleManager> getSampleManager();
    virtual std::shared_ptr<iMultiSample> getKitPieceInfo(int kitPiece, int strokeType);
    // -1 for a name never entered.
    virtual int32_t strokeTypeNameToId(const std::string& name);

    // Downloads and installs belong to the framework's own globals too (their download manager and install slots);
    // doubles that do not provide them throw std::logic_error. Failures come as std::runtime_error.
    virtual std::string getResourceFileHash(const char* domain, const char* path);
    // The MD5 of what was downloaded into the resource (domain, path).
    virtual std::string downloadResource(Model::iProgress& progress, const char* domain, const char* path,
                                         const char* url, bool resume);
    // The content and its MD5 as hex.
    virtual std::pair<std::string, std::string> downloadToString(Model::iProgress& progress, const char* url);
    virtual void resetDownloadStats();
    virtual void getDownloadStats(unsigned long long& total, unsigned int& speed);
    virtual void installResource(const char* destinationDomain, const char* destinationPath, const char* sourceDomain,
                                 const char* sourcePath, bool keepSource, bool keepExisting, bool extract);
    // Whether another process holds an install slot; the own slot is never probed.
    virtual bool isAnyInstallProductRunning();
    virtual bool isInstallProcessRunning(int slot);
    // The install slot this process holds.
    virtual int getInstallProcessIndex() const;

    // The live monitor of the name, or a new one watching nothing with the store, prefix and extensions (each with
    // its "."); the globals keep only a weak reference.
    virtual std::shared_ptr<iResourceMonitor> getResourceMonitor(std::string name,
                                                                 const std::shared_ptr<Model::iStore>& store,
                                                                 const std::string& prefix,
                                                                 std::vector<std::string> extensions);

    // A connection of the file (domain, path) for the caller alone, from the framework's per-file pools; doubles
    // that do not provide them throw std::logic_error.
    virtual tPooledDatabase acquirePooledDatabase(const std::string& domain, const std::string& path);

    // A new connection on the process's websocket loop, made on the first call; the framework's own globals
    // provide it, doubles that do not throw std::logic_error.
    virtual std::shared_ptr<iWebsocket> createWebsocketConnection(std::string host, std::string port,
                                                                  std::string target);
};

using pDravelGlobals = std::shared_ptr<iDravelGlobals>;
using tDravelGlobalsFactory = std::function<pDravelGlobals()>;

// The process's globals, made by the registered factory on the first call and again whenever every holder has
// let the previous one go or flushDravelGlobals dropped it. Throws std::runtime_error when no factory is
// registered; the factory's exceptions pass through and leave the cache as it was.
pDravelGlobals getDravelGlobals();
// Forgets the cached object: the next getDravelGlobals makes a new one even while old holders keep theirs.
void flushDravelGlobals();
// Installs the factory (an empty one removes it) and forgets the cached object.
void setDravelGlobalsFactory(tDravelGlobalsFactory factory);
