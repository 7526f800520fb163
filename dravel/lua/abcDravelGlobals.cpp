/*
 * Passes database calls on to one shared connection registry, dumps a model store to a text
 * resource, and hands out locks on mutexes known by name. A named mutex is made at its first
 * request and stays in the map until the names are released. The registry mutex guards just that
 * map and is let go before a named mutex is waited for, so a thread waiting for one name does not
 * hold up requests for others.
 */
#include "dravel/lua/abcDravelGlobals.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelStore.h"

#include <algorithm>
#include <new>
#include <sstream>
#include <thread>

namespace {

// Asked before each trace in lockMutex, so that the thread text is not built when nobody reads it.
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

// A lock that owns a share of its mutex: the registry belongs to the globals, and a script may keep a lock past
// them. The lock is declared last, so it lets go before the mutex can go.
struct cKeptMutexLock
{
    // The lock is taken through the member, as the parameter is already moved from; this works
    // because fMutex is declared, and so initialised, before fLock.
    explicit cKeptMutexLock(std::shared_ptr<VemiThreads::Mutex> mutex) : fMutex(std::move(mutex)), fLock(*fMutex) {}

    const std::shared_ptr<VemiThreads::Mutex> fMutex;
    VemiThreads::MutexLock fLock;
};

std::shared_ptr<VemiThreads::MutexLock> lockKeepingMutex(std::shared_ptr<VemiThreads::Mutex> mutex)
{
    auto kept = std::make_shared<cKeptMutexLock>(std::move(mutex));
    // The returned pointer addresses the lock but shares ownership of the whole struct, so
    // dropping its last copy unlocks the mutex and then gives up the share in it.
    return std::shared_ptr<VemiThreads::MutexLock>(kept, &kept->fLock);
}

} // namespace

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

// Writes one "name,value" line per object. When ids is given, the object ids are appended in line
// order without clearing it first. Errors while building or saving the text end in an alert, not
// in an exception to the caller, and ids may then be partly filled.
void abcDravelGlobals::modelDebug(const std::shared_ptr<Model::iStore>& store, bool writeIfEmpty, std::vector<int>* ids)
{
    static constexpr const char* kDumpPath = "Settings/model_debug.txt";
    static constexpr int kMaxValueLength = 127;

    std::vector<std::string> names;
    const int count = store->getObjectCount();
    for (int id = 0; id < count; ++id)
        names.emplace_back(store->getName(id));
    // Returning here leaves an earlier dump in place; with writeIfEmpty an empty text replaces it.
    if (names.empty() && !writeIfEmpty)
        return;
    try {
        std::string text;
        text.reserve(2 * 1024 * 1024);
        std::string value;
        for (const std::string& name : names) {
            const int id = store->nameToId(name.c_str());
            if (ids)
                ids->push_back(id);
            // For a hidden object the fixed text is written and its data is not asked for.
            if (store->isHidden(id))
                value = Model::kHiddenValueText;
            else
                Model::getDataAsText(store, id, value, kMaxValueLength);
            // Line breaks are dropped to keep each object on one line: "a\r\nb" becomes "ab".
            value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }),
                        value.end());
            text += name;
            text += ',';
            text += value;
            text += '\n';
        }
        // Only clears the way: the save below replaces the whole content anyway, and its failure is reported.
        try {
            removeResource("user", kDumpPath, false);
        } catch (...) {
        }
        saveTextResource("user", kDumpPath, false, text, false);
    } catch (const std::bad_alloc& e) {
        // Must stand before the std::exception handler, which would otherwise catch it as its base
        // class; only this case passes true for the general message.
        QIM::alert((QIM::getGeneralErrorMessage(true) + "modelDebug() exception: " + e.what()).c_str());
    } catch (const std::exception& e) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "modelDebug() exception: " + e.what()).c_str());
    } catch (...) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "modelDebug()unknown exception").c_str());
    }
}

// The map is swapped out under the registry lock and destroyed after that lock is gone. A lock
// still held keeps its own mutex alive, but a later request for the same name gets a new mutex,
// which does not exclude that holder.
void abcDravelGlobals::releaseNamedMutexes()
{
    std::map<std::string, std::shared_ptr<VemiThreads::Mutex>> named;
    {
        VemiThreads::MutexLock registry(fNamedMutexMutex);
        named.swap(fNamedMutexes);
    }
}

// Returns a lock that holds the named mutex until its last copy goes. Without tryLock it waits;
// with tryLock it returns an empty pointer at once when another thread holds the mutex, so callers
// must test the result.
std::shared_ptr<VemiThreads::MutexLock> abcDravelGlobals::lockMutex(const std::string& name, bool tryLock)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s",
          "virtual const std::shared_ptr<VemiThreads::MutexLock> cDravelGlobals::lockMutex(const std::string &, bool)");
    if (infoTracing())
        QIM::trace(QIM::INFO, "locking global mutex %s", name.c_str());
    std::shared_ptr<VemiThreads::Mutex> mutex;
    {
        VemiThreads::MutexLock registry(fNamedMutexMutex);
        // A new name gets an empty entry here, filled on the next lines. The reference is used
        // only under the registry lock.
        std::shared_ptr<VemiThreads::Mutex>& entry = fNamedMutexes[name];
        if (!entry)
            entry = std::make_shared<VemiThreads::Mutex>();
        // This copy keeps the mutex alive once the registry is unlocked, even if the names are
        // released meanwhile.
        mutex = entry;
    }
    if (!tryLock)
        return lockKeepingMutex(std::move(mutex));
    if (!mutex->tryToLock()) {
        if (infoTracing())
            QIM::trace(QIM::INFO, "lock: try fail, thread %s", currentThreadText().c_str());
        return {};
    }
    if (infoTracing())
        QIM::trace(QIM::INFO, "lock: try success, thread %s", currentThreadText().c_str());
    // The try's hold is kept: the lock object takes the recursive mutex once more (never waiting, as this thread
    // holds it) and the try's own hold is then given up. Letting go first would let another thread in between.
    auto lock = lockKeepingMutex(mutex);
    // The holds go from 1 after the try to 2 with the lock object and back to 1 here; the lock
    // object gives up the last one.
    mutex->unlock();
    return lock;
}
