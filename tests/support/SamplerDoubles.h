#pragma once
// Stand-ins for the sampler as the kit-piece scan, the players and the sample suppliers use it: a sample manager
// that records the files a scan tells it and whether it was started, finds in-memory sources by name, records the
// load jobs, unload requests (handing out increasing generations) and priority drops of its suppliers (from any
// thread) and runs the queued jobs and unloads as the loader thread would when a test says so; and multisamples
// that keep the arguments they were made with and a pitch factor, and that hand out a loudest layer whose
// alternatives a test sets (the noise blocks' materials). Register installs both factories; the destructor removes
// them.

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/resources/scan/iScanForResources.h"
#include "platform/common/VemiThreads.h"
#include "tests/support/MemorySampleSupplier.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

class cRecordingSampleManager : public iAESampleManager, public iScanForResourcesAction
{
public:
    iScanForResourcesAction* GetSampleScanAction() override { return this; }
    void StartManaging() override { ++fStarts; }
    void forEach(const std::string&, const std::string& name, const cZVResourceFileSpec&) override
    {
        if (!name.empty())
            fScannedFiles.push_back(name);
    }
    iAESampleDataSupplier* FindSample(const std::string& name) override
    {
        ++fFinds;
        const auto found = fSamples.find(name);
        return found == fSamples.end() ? nullptr : found->second.get();
    }

    // Registers a source under name (its fName), replacing one of that name.
    cMemorySampleSupplier& addSample(const std::string& name, std::vector<float> left, std::vector<float> right,
                                     float sampleRate)
    {
        auto source = std::make_shared<cMemorySampleSupplier>(std::move(left), std::move(right), sampleRate);
        source->fName = name;
        fSamples[name] = source;
        return *source;
    }
    void AddLoadJobs(int count, const cAELoadJob* jobs) override
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        for (int i = 0; i < count; ++i) {
            fLoadJobs.push_back(jobs[i]);
            fPendingJobs.push_back(jobs[i]);
        }
    }
    bool AddUnloadJob(iAESampleDataSupplier* supplier, int& generation) override
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        ++fGenerations;
        fPendingUnloads.emplace_back(supplier, fGenerations);
        VemiThreads::AtomicInt::assign(&generation, fGenerations);
        return true;
    }
    void PriorityDrop() override { ++fPriorityDrops; }
    // Splices and loops are not modelled.
    iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier*, int, iAESampleDataSupplier*, int) override
    {
        return nullptr;
    }
    iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier*, int, int) override { return nullptr; }
    void StopManaging() override { ++fStops; }
    bool IsDoneLoading() override
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        return fPendingJobs.empty();
    }

    // The loader's part: executes every queued job to its end, in the order queued, and returns how many ran.
    // Exceptions from a job leave (the job is dropped).
    int runLoadJobs()
    {
        int ran = 0;
        for (;;) {
            cAELoadJob job;
            {
                std::lock_guard<std::mutex> lock(fQueueMutex);
                if (fPendingJobs.empty())
                    return ran;
                job = fPendingJobs.front();
                fPendingJobs.pop_front();
            }
            ++ran;
            int progress = 0;
            do {
                progress = job.fSupplier->ExecuteLoadJob(job, progress);
                ++fExecuteSteps;
            } while (progress < job.fClusterCount);
        }
    }
    // Calls Unload of every queued request with its generation, in the order queued; returns how many.
    int runUnloads()
    {
        std::deque<std::pair<iAESampleDataSupplier*, int>> unloads;
        {
            std::lock_guard<std::mutex> lock(fQueueMutex);
            unloads.swap(fPendingUnloads);
        }
        for (const auto& [supplier, generation] : unloads)
            supplier->Unload(generation);
        return static_cast<int>(unloads.size());
    }
    std::vector<cAELoadJob> loadJobs() const
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        return fLoadJobs;
    }
    size_t pendingUnloads() const
    {
        std::lock_guard<std::mutex> lock(fQueueMutex);
        return fPendingUnloads.size();
    }

    std::vector<std::string> fScannedFiles;
    int fStarts = 0;
    int fStops = 0;
    std::atomic<int> fPriorityDrops{0};
    // Calls of ExecuteLoadJob by runLoadJobs (the loader's thread).
    int fExecuteSteps = 0;

    int fFinds = 0;
    std::map<std::string, std::shared_ptr<cMemorySampleSupplier>> fSamples;

private:
    mutable std::mutex fQueueMutex;
    std::vector<cAELoadJob> fLoadJobs;                                  // every job queued; guarded
    std::deque<cAELoadJob> fPendingJobs;                                // guarded
    std::deque<std::pair<iAESampleDataSupplier*, int>> fPendingUnloads; // guarded
    int fGenerations = 0;                                               // guarded
};

// A velocity layer whose current alternative is the first of its list once picked; no envelope.
class cFakeSampleLayer : public iSampleDataLayer
{
public:
    const cAEStackLayerAlt* GetCurrentAlt() override
    {
        return fCurrent < fAlternatives.size() ? &fAlternatives[fCurrent] : nullptr;
    }
    const cAEStackLayerAlt* GetAlt(unsigned index) override
    {
        return fAlternatives.empty() ? nullptr : &fAlternatives[index % fAlternatives.size()];
    }
    void CommitAlt() override {}
    float SampleAmpEnvRMSdB(float) override { return -90.28511f; }
    float GetPeakAmpEnvdB() override { return -999.0f; }
    std::vector<cAEStackLayerAlt> fAlternatives;
    size_t fCurrent = 0;
};

class cRecordingMultiSample : public iMultiSample
{
public:
    double GetPitchAdjust() override { return fPitchFactor; }
    void SetPitchAdjust(double factor) override { fPitchFactor = factor; }
    bool GetAltByNormalized(float, iSampleDataLayer*&, float*, float*) override { return false; }
    // Only the loudest layer is modelled; asking for another fails.
    bool GetAltByVelocity(int velocity, bool topLayerOnly, float& gain, iSampleDataLayer*& layer) override
    {
        ++fAltRequests;
        fLastVelocity = velocity;
        if (!topLayerOnly || fLoudest.fAlternatives.empty())
            return false;
        fLoudest.fCurrent = 0;
        gain = 1.0f;
        layer = &fLoudest;
        return true;
    }
    bool GetAltByVelocity2(int, int, bool, float, float&, iSampleDataLayer*&) override { return false; }
    // The housekeeping counts per channel of the mask and records each touch; for one thread at a time.
    void UpdateSampleUsageCount(int delta, const volatile int* channelMask) override
    {
        for (size_t i = 0; i < fUsage.size(); ++i)
            if (channelMask == nullptr || channelMask[i] != 0)
                fUsage[i] += delta;
    }
    void CalcLoadingProgress(int& preloaded, int& complete, int& total, const volatile int*, bool) override
    {
        ++fProgressQueries;
        preloaded = fPreloaded;
        complete = fComplete;
        total = fTotal;
    }
    struct cTouch
    {
        eAELoadPriority fPriority;
        int fStart;
        int fCount;
        // Bit i: channel i of the mask was set (all bits for no mask).
        int fChannels;
    };
    void TouchSamples(eAELoadPriority priority, int startFrame, int frameCount,
                      const volatile int* channelMask) override
    {
        int channels = 0;
        for (size_t i = 0; i < fUsage.size(); ++i)
            if (channelMask == nullptr || channelMask[i] != 0)
                channels |= 1 << i;
        fTouches.push_back({priority, startFrame, frameCount, channels});
    }
    const std::vector<float>& GetChannelGains() override { return fChannelGains; }
    bool HasRmsEnvelope() override { return false; }
    float GetFirstLayerAmpEnvRMSdB() override { return -90.28511f; }
    float GetLastLayerAmpEnvRMSdB() override { return -90.28511f; }

    cFakeSampleLayer fLoudest;
    std::vector<float> fChannelGains = std::vector<float>(9, 1.0f);
    int fAltRequests = 0;
    int fLastVelocity = -1;
    std::string fName;
    std::string fStackText;
    int fOne = 0;
    float fSixteen = 0;
    int fNoteOffset = 0;
    double fPitchFactor = 1.0;
    std::array<int, 9> fUsage{};
    std::vector<cTouch> fTouches;
    int fPreloaded = 0;
    int fComplete = 0;
    int fTotal = 0;
    int fProgressQueries = 0;
};

class cSamplerDoubles
{
public:
    cSamplerDoubles()
    {
        setSampleManagerFactory([this] {
            fManager = std::make_shared<cRecordingSampleManager>();
            return fManager;
        });
        setMultiSampleFactory([](const std::string& name, const std::string& text, int one, float sixteen,
                                 int noteOffset, const std::shared_ptr<iAESampleManager>&, tKitPieceSamples&) {
            auto made = std::make_shared<cRecordingMultiSample>();
            made->fName = name;
            made->fStackText = text;
            made->fOne = one;
            made->fSixteen = sixteen;
            made->fNoteOffset = noteOffset;
            return made;
        });
    }
    ~cSamplerDoubles()
    {
        setSampleManagerFactory({});
        setMultiSampleFactory({});
    }
    cSamplerDoubles(const cSamplerDoubles&) = delete;
    cSamplerDoubles& operator=(const cSamplerDoubles&) = delete;

    std::shared_ptr<cRecordingSampleManager> fManager;
};

inline cRecordingMultiSample* recorded(const std::shared_ptr<iMultiSample>& sample)
{
    return dynamic_cast<cRecordingMultiSample*>(sample.get());
}

} // namespace DravelTest
