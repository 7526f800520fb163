#pragma once
// For the sample manager's tests: scripted suppliers whose load steps a test decides and that log every step the
// loader executes (and every unload), a catalog of tiny WAV and qvac files, and a poll with a deadline.

#include "platform/audio/SampleManager/scAESampleManager.h"
#include "platform/common/LogUtils.h"
#include "tests/support/catalog/MemoryCatalog.h"
#include "tests/support/samples/SampleSupplierFixture.h"
#include "tests/support/wav/WavBytes.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SampleManagerTest {

using cMemoryCatalogEntry = DravelTest::cMemoryCatalog::cEntry;

struct cStep
{
    std::string fName;
    int fFirstCluster;
    int fProgressBefore;
    int fProgressAfter;
    bool operator==(const cStep&) const = default;
};

// Shared by the suppliers of one test; the loader writes, the test reads.
class cStepLog
{
public:
    void add(const cStep& step)
    {
        const std::lock_guard lock(fMutex);
        fSteps.push_back(step);
    }
    void addUnload(int generation)
    {
        const std::lock_guard lock(fMutex);
        fUnloads.push_back(generation);
    }
    std::vector<cStep> steps() const
    {
        const std::lock_guard lock(fMutex);
        return fSteps;
    }
    std::vector<int> unloads() const
    {
        const std::lock_guard lock(fMutex);
        return fUnloads;
    }
    // The names of the steps in order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const cStep& step : steps())
            out.push_back(step.fName);
        return out;
    }

private:
    mutable std::mutex fMutex;
    std::vector<cStep> fSteps;
    std::vector<int> fUnloads;
};

// A supplier whose load step is fStep (by default: the whole job at once); it reads nothing.
class cScriptedSupplier : public iAESampleDataSupplier
{
public:
    cScriptedSupplier(std::string name, cStepLog& log) : fName(std::move(name)), fLog(log) {}

    const std::string& GetName() override { return fName; }
    bool IsMono() override { return false; }
    int GetFrameCount() override { return 0; }
    float GetSampleRate() override { return 44100.0f; }
    int Align(int position) override { return position; }
    bool IsInMemory(int, int) override { return true; }
    void RequestLoad(eAELoadPriority, int, int) override {}
    int ReadStereo(int, int, float*, float*) override { return 0; }
    float GetApproxRMS(int) override { return 0.0f; }
    int GetLoudestPosition() override { return 0; }
    void AddUsage(int) override {}
    int ExecuteLoadJob(const cAELoadJob& job, int progress) override
    {
        const int after = fStep ? fStep(job, progress) : job.fClusterCount;
        fLog.add({fName, job.fFirstCluster, progress, after});
        return after;
    }
    void Unload(int generation) override { fLog.addUnload(generation); }

    cAELoadJob job(eAELoadPriority priority, int64_t key, int firstCluster = 0, int clusterCount = 1)
    {
        return cAELoadJob(priority, key, this, firstCluster, clusterCount);
    }

    std::function<int(const cAELoadJob&, int)> fStep;

private:
    std::string fName;
    cStepLog& fLog;
};

// Polls until done() holds, for at most limit.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline std::vector<uint8_t> tinyWav()
{
    return DravelTest::wavBytes(1, {100, -100, 200, -200});
}

inline cMemoryCatalogEntry namedEntry(const std::string& name, std::vector<uint8_t> bytes, int64_t offset = 0)
{
    cMemoryCatalogEntry entry;
    entry.name = name;
    entry.bytes = std::move(bytes);
    entry.physicalOffset = offset;
    return entry;
}

// Offers every entry of the catalog to the manager's scan action, as the resource scan does.
inline void scanInto(iAESampleManager& manager, const std::shared_ptr<DravelTest::cMemoryCatalog>& catalog,
                     const std::vector<std::string>& names, const std::string& location = "kits/")
{
    for (size_t i = 0; i < names.size(); ++i)
        manager.GetSampleScanAction()->forEach(location, names[i], cZVResourceFileSpec(catalog, static_cast<int>(i)));
}

// Info tracing for the life of the object.
class cManagerInfoTracing
{
public:
    cManagerInfoTracing() { QIM::infoTracing(true); }
    ~cManagerInfoTracing() { QIM::infoTracing(false); }
    cManagerInfoTracing(const cManagerInfoTracing&) = delete;
    cManagerInfoTracing& operator=(const cManagerInfoTracing&) = delete;
};

} // namespace SampleManagerTest
