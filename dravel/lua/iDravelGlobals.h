#pragma once
// The process-wide framework object as the Lua bridge and the layers beside it see it. The object itself is
// made by a factory that the program registers at start-up (the framework's own globals, or a test double), so
// that this library never links the layer that implements it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Model {
class iStore;
}
class iIOResourceInstance;
namespace SQLite {
class Database;
}

// Strings are UTF-8. domain, path, flat: a resource domain, a path in it, and whether the path is a bare file
// name to be found wherever the domain's scans saw it.
class iDravelGlobals
{
public:
    virtual ~iDravelGlobals() = default;

    virtual std::vector<uint8_t>& getRawResource(const char* domain, const char* path, bool flat,
                                                 std::vector<uint8_t>& out, bool unused) = 0;
    virtual std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                         bool unused) = 0;
    virtual bool resourceExists(const char* domain, const char* path, bool flat) = 0;
    virtual void saveTextResource(const char* domain, const char* path, bool flat, const std::string& text,
                                  bool append) = 0;
    virtual void saveRawResource(const char* domain, const char* path, bool flat, const char* data, uint32_t size,
                                 bool append) = 0;
    virtual std::string getFullPath(const char* domain, const char* path, bool flat) = 0;
    virtual void removeResource(const char* domain, const char* path, bool flat) = 0;
    virtual int64_t getResourceSize(const char* domain, const char* path, bool flat) = 0;
    virtual std::string getResourceModifiedTime(const char* domain, const char* path, bool flat) = 0;
    virtual std::string getResourceHash(const char* domain, const char* path, bool flat) = 0;

    virtual void startResourceScan(const char* domain, bool forceRescan, bool unused) = 0;
    // Appends to list; extensions is one or more extensions separated by ";" (empty: every file).
    virtual void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                                 std::vector<std::string>& list) = 0;

    // Writes "Settings/model_debug.txt" of the "user" domain: one line "name,value" per object in id order; ids,
    // when given, collects the ids written. A failed write is shown as an alert, never thrown.
    virtual void modelDebug(const std::shared_ptr<Model::iStore>& store, bool writeIfEmpty, std::vector<int>* ids) = 0;
    virtual void setRestarted(bool restarted) = 0;
    virtual bool hasRestarted() = 0;

    // What an instance's boot needs. The framework's globals fill the store from "Params.csv" of "app" and hand
    // out their resource instance (alive as long as the globals object); the defaults give an empty store, no
    // resource instance and an empty start date.
    virtual std::shared_ptr<Model::iStore> createParameterStore(int maxObjects);
    virtual iIOResourceInstance* getResourceInstance() { return nullptr; }
    virtual const std::string& getStartDate();

    virtual bool createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                                const std::string& sql) = 0;
    virtual bool connectDatabase(const std::string& domain, const std::string& path, const std::string& name) = 0;
    virtual void disconnectDatabase(const std::string& name) = 0;
    virtual std::shared_ptr<SQLite::Database> getDatabase(const std::string& name) = 0;
};

using pDravelGlobals = std::shared_ptr<iDravelGlobals>;
using DravelGlobalsFactory = std::function<pDravelGlobals()>;

// The process's globals, made by the registered factory on the first call and again whenever every holder has
// let the previous one go or flushDravelGlobals dropped it. Throws std::runtime_error when no factory is
// registered; the factory's exceptions pass through and leave the cache as it was.
pDravelGlobals getDravelGlobals();
// Forgets the cached object: the next getDravelGlobals makes a new one even while old holders keep theirs.
void flushDravelGlobals();
// Installs the factory (an empty one removes it) and forgets the cached object.
void setDravelGlobalsFactory(DravelGlobalsFactory factory);
