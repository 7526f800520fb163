#include "dravel/DravelSoundAnalysis/SampleDatabase.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <sqlite3.h>

namespace {

constexpr const char* kSampleMapNotReadOnly = "sample map query must be a single read-only statement";

// Pragmas that take an argument only to name what they report on.
bool sampleMapPragmaOnlyReads(const char* name)
{
    static constexpr const char* kReading[] = {
        "table_info",       "table_xinfo",       "table_list",      "index_info",  "index_xinfo",   "index_list",
        "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check", "function_list", "collation_list"};
    for (const char* reading : kReading) {
        if (name != nullptr && sqlite3_stricmp(name, reading) == 0) {
            return true;
        }
    }
    return false;
}

int sampleMapAuthorize(void*, int action, const char* arg1, const char* arg2, const char*, const char*)
{
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
        return arg2 == nullptr || sampleMapPragmaOnlyReads(arg1) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// The connection is the caller's pooled read-write one and the query text comes from scripts: only a single
// statement that cannot write or attach files may run on it. The authorizer stays set while the map prepares.
class cSampleMapQueryGuard
{
public:
    explicit cSampleMapQueryGuard(SQLite::Database& database) : fHandle(database.getHandle())
    {
        sqlite3_set_authorizer(fHandle, sampleMapAuthorize, nullptr);
    }
    ~cSampleMapQueryGuard() { sqlite3_set_authorizer(fHandle, nullptr, nullptr); }
    cSampleMapQueryGuard(const cSampleMapQueryGuard&) = delete;
    cSampleMapQueryGuard& operator=(const cSampleMapQueryGuard&) = delete;

    SQLite::Statement prepare(SQLite::Database& database, const std::string& query)
    {
        sqlite3_stmt* probe = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(fHandle, query.c_str(), -1, &probe, &tail);
        if (rc == SQLITE_AUTH) {
            QIM_THROW(std::runtime_error(kSampleMapNotReadOnly));
        }
        if (rc != SQLITE_OK) {
            // SQLiteCpp raises its own exception for the same text.
            SQLite::Statement statement(database, query);
            QIM_THROW(std::runtime_error(kSampleMapNotReadOnly));
        }
        const bool readOnly = sqlite3_stmt_readonly(probe) != 0;
        sqlite3_finalize(probe);
        sqlite3_stmt* next = nullptr;
        const int tailRc = sqlite3_prepare_v2(fHandle, tail, -1, &next, nullptr);
        // A tail of white space and comments prepares to no statement.
        const bool alone = tailRc == SQLITE_OK && next == nullptr;
        sqlite3_finalize(next);
        if (!readOnly || !alone) {
            QIM_THROW(std::runtime_error(kSampleMapNotReadOnly));
        }
        return SQLite::Statement(database, query);
    }

private:
    sqlite3* fHandle;
};

// Text of a column as stored, NUL bytes included; NULL reads as the empty text. Valid until the next step.
std::string_view sampleMapText(const SQLite::Column& column)
{
    const auto* data = static_cast<const char*>(column.getBlob());
    const auto size = static_cast<std::size_t>(column.getBytes());
    return data == nullptr ? std::string_view() : std::string_view(data, size);
}

// Numbers the hash texts of one load 1, 2, 3 in order of first appearance. The texts are copied into blocks that
// never move; the index holds only the numbers, four bytes each, since at 10^5 texts a probe into a table of whole
// views misses the cache, and such misses were most of a load's time.
class cSampleMapHashNumbers
{
public:
    explicit cSampleMapHashNumbers(std::size_t expected) : fNumbers(0, cHash{this}, cEqual{this})
    {
        fNumbers.reserve(expected);
        fTexts.reserve(expected);
        fHashes.reserve(expected);
    }
    cSampleMapHashNumbers(const cSampleMapHashNumbers&) = delete;
    cSampleMapHashNumbers& operator=(const cSampleMapHashNumbers&) = delete;

    uint32_t number(std::string_view text)
    {
        const std::size_t hash = std::hash<std::string_view>()(text);
        const auto found = fNumbers.find(cProbe{text, hash});
        if (found != fNumbers.end()) {
            return *found;
        }
        fTexts.push_back(keep(text));
        fHashes.push_back(hash);
        const auto next = static_cast<uint32_t>(fTexts.size());
        fNumbers.insert(next);
        return next;
    }

private:
    struct cProbe
    {
        std::string_view text;
        std::size_t hash;
    };
    struct cHash
    {
        using is_transparent = void;
        const cSampleMapHashNumbers* owner;
        std::size_t operator()(uint32_t number) const { return owner->fHashes[number - 1]; }
        std::size_t operator()(const cProbe& probe) const { return probe.hash; }
    };
    struct cEqual
    {
        using is_transparent = void;
        const cSampleMapHashNumbers* owner;
        bool operator()(uint32_t a, uint32_t b) const { return a == b; }
        bool operator()(const cProbe& probe, uint32_t number) const { return owner->fTexts[number - 1] == probe.text; }
        bool operator()(uint32_t number, const cProbe& probe) const { return owner->fTexts[number - 1] == probe.text; }
    };

    std::string_view keep(std::string_view text)
    {
        if (fBlocks.empty() || fBlockSize - fUsed < text.size()) {
            fBlockSize = std::max<std::size_t>(text.size(), 1 << 16);
            fBlocks.push_back(std::make_unique<char[]>(fBlockSize));
            fUsed = 0;
        }
        char* at = fBlocks.back().get() + fUsed;
        std::copy(text.begin(), text.end(), at);
        fUsed += text.size();
        return {at, text.size()};
    }

    boost::unordered_flat_set<uint32_t, cHash, cEqual> fNumbers;
    std::vector<std::string_view> fTexts;
    std::vector<std::size_t> fHashes;
    std::vector<std::unique_ptr<char[]>> fBlocks;
    std::size_t fBlockSize = 0;
    std::size_t fUsed = 0;
};

float sampleMapNarrow(double value)
{
    // Beyond float's range the coordinate is as far as float can say; a plain conversion would be undefined.
    if (value > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -std::numeric_limits<float>::max()) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

} // namespace

boost::unique_lock<boost::shared_mutex> cSampleDatabase::lockExclusiveWithRetry() const
{
    // Each attempt gives way after 10 ms: a waiting exclusive locker blocks new shared holds, and a reader that
    // takes its hold a second time must get it.
    boost::unique_lock<boost::shared_mutex> lock(dataMutex, boost::try_to_lock);
    while (!lock.owns_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (gLogUtilsTraceVerbose) {
            QIM::trace(QIM::DEBUG, "Failed to acquire unique lock, trying again");
        }
        // The time-of-day form: the chrono one needs Boost.Chrono's library.
        lock.timed_lock(boost::posix_time::milliseconds(10));
    }
    return lock;
}

void cSampleDatabase::setColumnNames(std::string key, std::string category, std::string hash, std::string domain,
                                     std::vector<std::string> coordinates)
{
    auto lock = lockExclusiveWithRetry();
    keyColumn = std::move(key);
    categoryColumn = std::move(category);
    hashColumn = std::move(hash);
    domainColumn = std::move(domain);
    coordinateColumns = std::move(coordinates);
    // The map reads exactly four coordinate names.
    coordinateColumns.resize(4);
}

void cSampleDatabase::setFactoryDomain(std::string domain)
{
    auto lock = lockExclusiveWithRetry();
    factoryDomain = std::move(domain);
}

void cSampleDatabase::setCategoryColor(std::string category, uint32_t color)
{
    auto lock = lockExclusiveWithRetry();
    categoryColors[std::move(category)] = color;
}

void cSampleDatabase::empty()
{
    names.clear();
    categories.clear();
    coordinates.clear();
    keyIndex.clear();
    filteredSamples.clear();
    factorySamples.clear();
    tree.nodes.clear();
    fSampleCount = 0;
    filterCount = 0;
}

void cSampleDatabase::setAllSamples(SQLite::Database& database, const std::string& query)
{
    cSampleMapQueryGuard guard(database);
    SQLite::Statement statement = guard.prepare(database, query);

    int keyCol = -1;
    int categoryCol = -1;
    int hashCol = -1;
    int domainCol = -1;
    int coordCols[4] = {-1, -1, -1, -1};
    {
        // The column names may change under a setter.
        boost::shared_lock<boost::shared_mutex> lock(dataMutex);
        const int count = statement.getColumnCount();
        for (int i = 0; i < count; ++i) {
            const char* raw = statement.getColumnName(i);
            if (raw == nullptr) {
                continue;
            }
            const std::string name(raw);
            if (name == keyColumn) {
                keyCol = i;
            } else if (name == categoryColumn) {
                categoryCol = i;
            } else if (name == hashColumn) {
                hashCol = i;
            } else if (name == domainColumn) {
                domainCol = i;
            } else {
                for (int c = 0; c < 4; ++c) {
                    if (name == coordinateColumns[static_cast<std::size_t>(c)]) {
                        coordCols[c] = i;
                        break;
                    }
                }
            }
        }
    }
    if (keyCol < 0) {
        QIM_THROW("Key column not found in query");
    }
    if (categoryCol < 0) {
        QIM_THROW("Category column not found in query");
    }
    if (hashCol < 0) {
        QIM_THROW("hash column not found in query");
    }
    if (domainCol < 0) {
        QIM_THROW("domain column not found in query");
    }
    if (coordCols[0] < 0) {
        QIM_THROW("coord_x column not found in query");
    }
    if (coordCols[1] < 0) {
        QIM_THROW("coord_y column not found in query");
    }
    if (coordCols[2] < 0) {
        QIM_THROW("coord_z column not found in query");
    }
    if (coordCols[3] < 0) {
        QIM_THROW("coord_w column not found in query");
    }

    auto lock = lockExclusiveWithRetry();
    ++loadGeneration;
    try {
        // A library is mostly loaded again at its previous size: room for that many spares the growth steps.
        const std::size_t expected = fSampleCount;
        // The previous load's key texts are written over, not freed and allocated again: nothing else refers to
        // them once the rest is emptied.
        std::vector<std::string> previousNames;
        previousNames.swap(names);
        empty();
        names.swap(previousNames);
        const std::size_t reusable = names.size();
        cSampleMapHashNumbers hashNumbers(expected);
        std::vector<SamplePoint> points;
        points.reserve(expected);
        names.reserve(expected);
        categories.reserve(expected);
        coordinates.reserve(expected);
        factorySamples.reserve(expected);
        // A column reads whichever row the statement is on, so the eight are taken once, at the first row.
        std::vector<SQLite::Column> columns;
        std::string category;
        bool categorySeen = false;
        uint32_t categoryColor = 0xFFFFFFFFu;
        while (statement.executeStep()) {
            if (columns.empty()) {
                for (const int c : {keyCol, categoryCol, hashCol, domainCol, coordCols[0], coordCols[1], coordCols[2],
                                    coordCols[3]}) {
                    columns.push_back(statement.getColumn(c));
                }
            }
            const uint32_t index = fSampleCount;
            ++fSampleCount;
            if (index < reusable) {
                names[index].assign(sampleMapText(columns[0]));
            } else {
                names.emplace_back(sampleMapText(columns[0]));
            }
            // Without colours every category is white, and rows of one category often follow each other: the
            // text is copied and hashed only when it changes.
            if (!categoryColors.empty() && (!categorySeen || sampleMapText(columns[1]) != category)) {
                categorySeen = true;
                category.assign(sampleMapText(columns[1]));
                const auto found = categoryColors.find(category);
                categoryColor = found == categoryColors.end() ? 0xFFFFFFFFu : found->second;
            }
            categories.push_back(categoryColor);
            glm::vec4 position;
            for (int c = 0; c < 4; ++c) {
                position[c] = sampleMapNarrow(columns[static_cast<std::size_t>(4 + c)].getDouble());
            }
            coordinates.push_back(position);
            points.push_back({index, hashNumbers.number(sampleMapText(columns[2])), position});
            factorySamples.push_back(sampleMapText(columns[3]) == factoryDomain);
        }
        names.resize(std::min<std::size_t>(names.size(), fSampleCount));
        if (names.size() != fSampleCount) {
            QIM_THROW("fSampleCount var doesn't match names.size()");
        }
        if (categories.size() != fSampleCount) {
            QIM_THROW("fSampleCount var doesn't match categories.size()");
        }
        keyIndex.reserve(fSampleCount);
        for (uint32_t i = 0; i < fSampleCount; ++i) {
            keyIndex[names[i]] = i;
        }
        tree.build(std::move(points));
        filteredSamples.assign(fSampleCount, false);
    } catch (...) {
        // Half a load would leave tree indices beyond names: nothing loaded is the consistent state.
        empty();
        throw;
    }
}

void cSampleDatabase::setFiltered(SQLite::Database& database, const std::string& query)
{
    cSampleMapQueryGuard guard(database);
    SQLite::Statement statement = guard.prepare(database, query);
    int keyCol = -1;
    {
        boost::shared_lock<boost::shared_mutex> lock(dataMutex);
        const int count = statement.getColumnCount();
        for (int i = 0; i < count && keyCol < 0; ++i) {
            const char* raw = statement.getColumnName(i);
            if (raw != nullptr && keyColumn == raw) {
                keyCol = i;
            }
        }
    }
    if (keyCol < 0) {
        QIM_THROW("Key column not found in query");
    }

    std::lock_guard<std::mutex> filterLock(filterMutex);
    std::vector<std::string> keys;
    while (statement.executeStep()) {
        keys.emplace_back(sampleMapText(statement.getColumn(keyCol)));
    }
    const auto rows = static_cast<uint32_t>(keys.size());
    // Key index and sample count belong to the load; the staged selection must match the samples it is swapped in
    // with, so it is staged again should a load complete in between.
    auto stage = [&] {
        stagedFilter.assign(fSampleCount, false);
        for (const std::string& key : keys) {
            const auto found = keyIndex.find(key);
            if (found != keyIndex.end()) {
                stagedFilter[found->second] = true;
            }
        }
    };
    uint64_t stagedGeneration = 0;
    {
        boost::shared_lock<boost::shared_mutex> lock(dataMutex);
        stagedGeneration = loadGeneration;
        stage();
    }
    auto lock = lockExclusiveWithRetry();
    if (stagedGeneration != loadGeneration) {
        stage();
    }
    stagedFilter.swap(filteredSamples);
    filterCount = rows;
}

boost::optional<glm::vec4> cSampleDatabase::getSampleCoordinates(const std::string& key) const
{
    boost::shared_lock<boost::shared_mutex> lock(dataMutex);
    const auto found = keyIndex.find(key);
    if (found == keyIndex.end()) {
        return boost::none;
    }
    return coordinates[found->second];
}

std::vector<std::pair<std::string, float>>
cSampleDatabase::getSimilarityList(int32_t maxCount, glm::vec4 point, float radius,
                                   const std::function<bool(uint32_t)>& filter) const
{
    boost::shared_lock<boost::shared_mutex> lock(dataMutex);
    std::vector<std::pair<std::string, float>> list;
    if (maxCount == 0 || tree.nodes.empty()) {
        return list;
    }
    const auto found = tree.findNeighbors(SamplePoint{0, 0, point}, maxCount, radius, filter);
    list.reserve(found.size());
    for (const SamplePoint& p : found) {
        const glm::vec4 d = p.position - point;
        list.emplace_back(names[p.index], (d.x * d.x + d.y * d.y) + (d.z * d.z + d.w * d.w));
    }
    return list;
}

uint32_t cSampleDatabase::getSampleCount() const
{
    boost::shared_lock<boost::shared_mutex> lock(dataMutex);
    return fSampleCount;
}

uint32_t cSampleDatabase::getFilterCount() const
{
    boost::shared_lock<boost::shared_mutex> lock(dataMutex);
    return filterCount;
}
