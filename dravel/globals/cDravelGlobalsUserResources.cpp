// The user-resource cache of the globals: parsing the cache keys into their resource and calculation parts, and
// the cached entries that load a resource once and share it while it is held.
#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/globals/cDravelGlobals.h"
#include "dravel/globals/cDravelGlobalsCachedUserResource.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kGroupMark = "|||";
constexpr const char* kFileMark = "@@@";
constexpr size_t kMarkLength = 3;
constexpr size_t kMaxKeyDomainLength = 63;

// Adding 0 returns the current value through the same atomic operation that the writers use.
int readCounter(volatile int* counter)
{
    return VemiThreads::AtomicInt::add(counter, 0);
}

[[noreturn]] void refuseKey(const char* why, const std::string& key)
{
    QIM_THROW(std::runtime_error(std::string("user resource key ") + why + ": " + key));
}

// The position of the last group's mark; refused when there is none or no letter follows it.
size_t lastGroup(const std::string& key)
{
    // Calculations are appended to the key of their source, so the last group is the outermost
    // step and the one to carry out first.
    const size_t group = key.rfind(kGroupMark);
    if (group == std::string::npos)
        refuseKey("without \"|||\"", key);
    if (group + kMarkLength >= key.size())
        refuseKey("without a letter after its last \"|||\"", key);
    return group;
}

// The text after the last group's letter, up to the next "@@@" or the end.
std::string specOfGroup(const std::string& key, size_t group)
{
    // Skips the mark and the type letter. A calculation group normally has no "@@@" after it, so
    // its spec runs to the end of the key.
    const size_t begin = group + kMarkLength + 1;
    const size_t end = key.find(kFileMark, begin);
    return key.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

char typeLetter(char first, int type)
{
    // One letter holds the type, which limits it to 26 values: type 2 becomes 'C' for a resource
    // and 'c' for a calculation.
    if (type < 0 || type >= 26)
        QIM_THROW(std::runtime_error("user resource type out of range: " + std::to_string(type)));
    return static_cast<char>(first + type);
}

} // namespace

// Takes apart the last group of a key. A lower-case letter is a calculation, with just an index
// and a spec; an upper-case letter is a resource, which must go on with "@@@", a flat mark, a
// domain, ':' and a path. In "|||Bx@@@Fuser:a/b.png" the index is 1, the spec "x", the domain
// "user" and the path "a/b.png". A key that does not fit throws.
cUserResourceKey parseUserResourceKey(const std::string& key, size_t resourceFuncs, size_t calculationFuncs)
{
    const size_t group = lastGroup(key);
    const char letter = key[group + kMarkLength];
    cUserResourceKey parsed;
    parsed.spec = specOfGroup(key, group);
    if (letter >= 'a' && letter <= 'z') {
        parsed.calculation = true;
        parsed.index = letter - 'a';
        // Checked here because acquire uses the index on the function table without a further
        // test.
        if (static_cast<size_t>(parsed.index) >= calculationFuncs)
            refuseKey("with a calculation letter without a calculation", key);
        return parsed;
    }
    if (letter < 'A' || letter > 'Z' || static_cast<size_t>(letter - 'A') >= resourceFuncs)
        refuseKey("with a resource letter without a loader", key);
    parsed.index = letter - 'A';
    const size_t file = key.find(kFileMark, group + kMarkLength + 1);
    if (file == std::string::npos)
        refuseKey("without \"@@@\"", key);
    const size_t mark = file + kMarkLength;
    if (mark >= key.size() || (key[mark] != 'F' && key[mark] != '_'))
        refuseKey("without a flat mark", key);
    // The first colon ends the domain, so the path may contain colons of its own.
    const size_t colon = key.find(':', mark + 1);
    if (colon == std::string::npos)
        refuseKey("without a domain", key);
    if (colon - (mark + 1) > kMaxKeyDomainLength)
        refuseKey("with a domain longer than 63 bytes", key);
    parsed.domain = key.substr(mark + 1, colon - (mark + 1));
    parsed.path = key.substr(colon + 1);
    return parsed;
}

// Splits a calculation key into the words of its spec and the cached entry of its source, which is
// all the text before the last group. "|||A@@@_user:a.txt|||b2 3" gives the words "2" and "3" and
// the source "|||A@@@_user:a.txt". A key with a single group has no source, and source is reset.
void dravelGlobalsHelper_specToSingleSourceCalc(const std::string& key, std::shared_ptr<iSharedUserResource>& source,
                                                std::vector<std::string>& words)
{
    const size_t group = lastGroup(key);
    splitString(words, specOfGroup(key, group), " ");
    if (group == 0)
        source.reset();
    else
        source = getDravelGlobals()->getCachedUserResource(key.substr(0, group));
}

cDravelGlobalsCachedUserResource::~cDravelGlobalsCachedUserResource()
{
    if (gLogUtilsTraceVerbose && fUseCount.load() == 0)
        QIM::trace(QIM::DEBUG, "Unaccessed resource %s", fKey.c_str());
}

// Returns the loaded resource, loading it first if needed. The entry's mutex is held through the
// load, so callers who arrive together wait and share one result.
std::shared_ptr<iUserResourceBase> cDravelGlobalsCachedUserResource::acquire(bool reload)
{
    std::lock_guard<std::mutex> lock(fMutex);
    ++fUseCount;
    fLastTick.store(readCounter(&g_UserResourceCacheTick));
    // Released first, so that the old size leaves the usage count before the new one is added.
    // Callers who still hold the old resource keep it.
    if (reload && fResource)
        releaseLocked();
    if (fResource)
        return fResource;
    // Makes room before loading. The purge passes over entries of size 0, which is what
    // releaseLocked leaves, before it tries their mutex; this entry's mutex is already held here.
    if (readCounter(&g_UserResourceCacheCurrentUsage) >= readCounter(&g_UserResourceCacheMaxUsage))
        getDravelGlobals()->purgeUserResourceCache(10);
    const cUserResourceKey parsed =
        parseUserResourceKey(fKey, g_UserResourceFuncs.size(), g_UserCalculationFuncs.size());
    int size = 0;
    std::shared_ptr<iUserResourceBase> made;
    if (parsed.calculation) {
        // A calculation gets the whole key, not just its spec, because the key also names its
        // source.
        made = g_UserCalculationFuncs[parsed.index](fKey, parsed.index, size);
    } else {
        // The key's flat mark is not used: decoded resources are always found by flat name.
        const pResourceInputStream stream =
            getDravelGlobals()->openResource(parsed.domain.c_str(), parsed.path.c_str(), true);
        made = g_UserResourceFuncs[parsed.index](stream, parsed.path.c_str(), parsed.spec, size);
    }
    // Reached only when the loader did not throw. After a failure the entry stays empty and
    // uncounted, and the next acquire tries again.
    fResource = std::move(made);
    fSize.store(size);
    VemiThreads::AtomicInt::add(&g_UserResourceCacheCurrentUsage, size);
    return fResource;
}

void cDravelGlobalsCachedUserResource::release()
{
    std::lock_guard<std::mutex> lock(fMutex);
    releaseLocked();
}

// The caller must hold fMutex. Exchanging the size for 0 takes it off the usage count once, so a
// second release subtracts nothing.
void cDravelGlobalsCachedUserResource::releaseLocked()
{
    VemiThreads::AtomicInt::add(&g_UserResourceCacheCurrentUsage, -fSize.exchange(0));
    fResource.reset();
}

bool cDravelGlobalsCachedUserResource::purgeIfIdle(int32_t currentTick)
{
    // The purge holds the cache mutex here, while acquire may hold an entry's mutex and want the
    // cache mutex. Waiting could deadlock the two, so a busy entry is passed over.
    std::unique_lock<std::mutex> lock(fMutex, std::try_to_lock);
    if (!lock.owns_lock() || fSize.load() == 0)
        return false;
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "  resource purge %s  %d kb, tickdiff: %d", fKey.c_str(), fSize.load() / 1024,
                   currentTick - fLastTick.load());
    fLastTick.store(kPurgedTick);
    releaseLocked();
    return true;
}

// Makes the entry but loads nothing. A malformed key is therefore accepted here and refused by the
// first acquire.
std::shared_ptr<iSharedUserResource> cDravelGlobals::getCachedUserResource(const std::string& key)
{
    VemiThreads::MutexLock lock(fUserResourceCacheMutex);
    auto& entry = fUserResourceCache[key];
    if (!entry)
        entry = std::make_shared<cDravelGlobalsCachedUserResource>(key);
    return entry;
}

std::shared_ptr<iSharedUserResource> cDravelGlobals::getUserResource(int type, const char* domain, const char* path,
                                                                     bool flat, const char* spec)
{
    return getCachedUserResource(makeUserResourceKey(type, domain, path, flat, spec));
}

std::string cDravelGlobals::makeUserResourceKey(int type, const char* domain, const char* path, bool flat,
                                                const char* spec)
{
    // Must match what parseUserResourceKey reads. The spec must not be null and must contain
    // neither mark, or the key would be split in the wrong place.
    return std::string(kGroupMark) + typeLetter('A', type) + spec + kFileMark + resourceKey(flat, domain, path);
}

std::string cDravelGlobals::makeUserCalculationKey(int type, const std::string& spec, const std::string& sourceKey)
{
    return sourceKey + kGroupMark + typeLetter('a', type) + spec;
}

int cDravelGlobals::setUserResourceCacheMaxUsage(int bytes)
{
    // A writer that raced this one wins; the budget is a hint, not worth a retry loop.
    VemiThreads::AtomicInt::swapIfEqual(&g_UserResourceCacheMaxUsage, readCounter(&g_UserResourceCacheMaxUsage), bytes);
    return bytes;
}

// Releases the least recently used resources until usage falls below the budget less the given
// percentage: with 10 and a budget of 200 MiB, below 180 MiB. Entries stay in the cache and can
// load again.
void cDravelGlobals::purgeUserResourceCache(int percentage)
{
    constexpr int kMiB = 1048576;
    const bool tracing = gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
    if (tracing)
        QIM::trace(QIM::INFO, "resource purge start %d (max:%d) ", readCounter(&g_UserResourceCacheCurrentUsage) / kMiB,
                   readCounter(&g_UserResourceCacheMaxUsage) / kMiB);
    VemiThreads::MutexLock lock(fUserResourceCacheMutex);
    std::vector<std::pair<int32_t, cDravelGlobalsCachedUserResource*>> order;
    order.reserve(fUserResourceCache.size());
    // The ticks are copied because acquire can change them during the sort, which needs fixed
    // values. The raw pointers stay valid while the cache mutex is held.
    for (const auto& [key, entry] : fUserResourceCache)
        order.emplace_back(entry->lastTick(), entry.get());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const int budget = readCounter(&g_UserResourceCacheMaxUsage);
    const int limit = static_cast<int>((100 - percentage) * static_cast<double>(budget) / 100);
    const int tick = readCounter(&g_UserResourceCacheTick);
    for (const auto& [lastTick, entry] : order) {
        if (entry->size() == 0)
            continue;
        // Read anew on each turn, since each purge lowers the usage and other threads may be
        // loading meanwhile.
        if (readCounter(&g_UserResourceCacheCurrentUsage) < limit) {
            if (tracing)
                QIM::trace(QIM::INFO, "resource purge complete %d (max:%d) ",
                           readCounter(&g_UserResourceCacheCurrentUsage) / kMiB, budget / kMiB);
            return;
        }
        entry->purgeIfIdle(tick);
    }
    if (tracing)
        QIM::trace(QIM::INFO, "resource purge complete2 %d (max:%d) ",
                   readCounter(&g_UserResourceCacheCurrentUsage) / kMiB, budget / kMiB);
}

int cDravelGlobals::getUserResourceCacheUsage()
{
    return readCounter(&g_UserResourceCacheCurrentUsage);
}

// Advances the clock that acquire stamps on entries. Entries used within one tick compare as
// equal, and the purge takes them in the cache's own order.
int cDravelGlobals::tickUserResourceCache()
{
    return VemiThreads::AtomicInt::increment(&g_UserResourceCacheTick);
}
