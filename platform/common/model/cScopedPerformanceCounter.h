#pragma once
// Scope timing folded into per-store statistics that scripts read as model values ("Dravel_Stats_" + name + "_"
// + statistic). One static cInstancedPerfData per call site keeps one cScopedPerformanceData per live store.

#include "platform/common/model/ModelStore.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace QIM {

using tSteadyTime = std::chrono::steady_clock::time_point;
using tSteadyClock = tSteadyTime (*)();

// The clock of the performance statistics; null restores the steady clock. For tests.
void setPerformanceClock(tSteadyClock clock);
tSteadyTime performanceNow();

// The statistics of one call site in one store. Updated by whichever thread wins fBusy; a thread that finds it
// taken skips its update. Holds its store weakly: a call site lives as long as the process, a store (an
// instance's, a core reboot makes a new one) need not.
class cScopedPerformanceData
{
public:
    enum eStatistic : int
    {
        kDurationLatest,
        kDurationMin,
        kDurationMax,
        kDurationAccumulated,
        kDurationAvg,
        kTotalCalls,
        kCallFreqAvg,
        kCallFreqCurrent,
        kCallFreqMin,
        kCallFreqMax,
        kDurationCurrentAvg,
        kStatisticCount
    };

    // Finds or creates the statistic objects and their ".meta" specs; existing objects keep their values.
    cScopedPerformanceData(std::shared_ptr<Model::iStore> store, std::array<char, 32>&& name);
    cScopedPerformanceData(const cScopedPerformanceData&) = delete;
    cScopedPerformanceData& operator=(const cScopedPerformanceData&) = delete;

    void updateData(tSteadyTime start, tSteadyTime end);

    int statisticId(eStatistic statistic) const { return fIds[statistic]; }
    bool storeGone() const { return fStore.expired(); }

private:
    const std::weak_ptr<Model::iStore> fStore;
    std::array<int, kStatisticCount> fIds{};
    // The rest is guarded by fBusy.
    tSteadyTime fCreation;
    tSteadyTime fWindowStart;
    uint32_t fCalls = 0;
    uint32_t fWindowCalls = 0;
    float fWindowTotal = 0.0f; // ms
    std::atomic<bool> fBusy{false};
    const std::array<char, 32> fName;
};

class cInstancedPerfData
{
public:
    // Store instance id -> its statistics; guarded by fBusy, a try-lock. Entries of stores that are gone are
    // dropped when a new store enters.
    std::unordered_map<int, std::unique_ptr<cScopedPerformanceData>> fData;
    std::atomic<bool> fBusy{false};
};

// Times its scope and reports the duration to the call site's statistics for the store (nothing when another
// thread held the call site's table at construction).
class cScopedPerformanceCounter
{
public:
    cScopedPerformanceCounter(std::shared_ptr<Model::iStore> store, cInstancedPerfData& data,
                              std::array<char, 32>&& name);
    ~cScopedPerformanceCounter();
    cScopedPerformanceCounter(const cScopedPerformanceCounter&) = delete;
    cScopedPerformanceCounter& operator=(const cScopedPerformanceCounter&) = delete;

private:
    // Keeps the store, and with it the entry of fData, for the scope.
    std::shared_ptr<Model::iStore> fStore;
    cScopedPerformanceData* fData = nullptr;
    tSteadyTime fStart;
};

} // namespace QIM
