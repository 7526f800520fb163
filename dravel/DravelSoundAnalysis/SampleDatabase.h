#pragma once
// The sample map of a GUI window: every sample of the user's library as a point in a four-dimensional sound space,
// loaded from an SQL query, with a per-sample filter selection, factory flags and colours, and a kd-tree for
// similarity lists. Loads, filter updates and queries come from several threads; one reader-writer lock guards it.

#include "dravel/DravelSoundAnalysis/kdTree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <boost/optional.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <glm/vec4.hpp>

class cSampleDatabase
{
public:
    // A read view: the vector itself, with the map's shared hold kept until the view is released.
    template <typename T>
    using tView = std::unique_ptr<const std::vector<T>, std::function<void(const std::vector<T>*)>>;

    cSampleDatabase() = default;
    cSampleDatabase(const cSampleDatabase&) = delete;
    cSampleDatabase& operator=(const cSampleDatabase&) = delete;

    void setColumnNames(std::string key, std::string category, std::string hash, std::string domain,
                        std::vector<std::string> coordinates);
    void setFactoryDomain(std::string domain);
    void setCategoryColor(std::string category, uint32_t color);

    void setAllSamples(SQLite::Database& database, const std::string& query);
    void setFiltered(SQLite::Database& database, const std::string& query);

    boost::optional<glm::vec4> getSampleCoordinates(const std::string& key) const;
    std::vector<std::pair<std::string, float>> getSimilarityList(int32_t maxCount, glm::vec4 point, float radius,
                                                                 const std::function<bool(uint32_t)>& filter) const;

    tView<std::string> getNames() const { return view(names); }
    tView<uint32_t> getColors() const { return view(categories); }
    tView<glm::vec4> getCoordinates() const { return view(coordinates); }
    tView<bool> getFilteredSamples() const { return view(filteredSamples); }
    tView<bool> getFactorySamples() const { return view(factorySamples); }

    // fSampleCount and filterCount (rows of the last filter query, not selected samples), for the procs' counts.
    uint32_t getSampleCount() const;
    uint32_t getFilterCount() const;

private:
    template <typename T> tView<T> view(const std::vector<T>& v) const
    {
        dataMutex.lock_shared();
        return tView<T>(&v, [this](const std::vector<T>*) { dataMutex.unlock_shared(); });
    }

    boost::unique_lock<boost::shared_mutex> lockExclusiveWithRetry() const;
    void empty();

    std::vector<std::string> names;
    std::vector<uint32_t> categories;
    std::vector<glm::vec4> coordinates;
    // Open addressing: a load fills one entry per sample, and node-based maps spend most of a load chasing nodes.
    // The keys view the texts in names, which only a load or empty() changes, each rebuilding or clearing this.
    // The standard hash reads eight bytes a step, several times faster than Boost's on paths.
    boost::unordered_flat_map<std::string_view, uint32_t, std::hash<std::string_view>> keyIndex;
    boost::unordered_flat_map<std::string, uint32_t> categoryColors;
    mutable boost::shared_mutex dataMutex;
    std::mutex filterMutex;
    std::vector<bool> stagedFilter;
    std::vector<bool> filteredSamples;
    std::vector<bool> factorySamples;
    kdTree<SamplePoint, 4> tree;
    uint32_t fSampleCount = 0;
    uint32_t filterCount = 0;
    std::string keyColumn;
    std::string categoryColumn;
    std::string hashColumn;
    std::string domainColumn;
    std::vector<std::string> coordinateColumns = std::vector<std::string>(4);
    std::string factoryDomain;
    // Counts loads, so that a filter update can tell whether the key index it staged from is still the loaded one.
    uint64_t loadGeneration = 0;
};
