#pragma once
// What the kit-piece scan and the noise blocks need of the sampler, which is registered at start-up rather than
// linked: the process-wide sample loader, the multisamples it plays, their velocity layers and the streamable
// sample sources the layers' alternatives read from.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class iScanForResourcesAction;
class iAESampleDataSupplier;

// How urgently sample data is wanted; a lower number is more urgent, and only these four values exist.
enum eAELoadPriority : int32_t
{
    kAELoadPlaying = 1,     // players streaming ahead
    kAELoadTriggered = 2,   // a trigger found its sample start missing
    kAELoadKitStarts = 3,   // a kit change: the sample starts
    kAELoadKitRemainder = 4 // a kit change: the rest
};

// One request to load clusters of one supplier: a plain 32-byte record that the manager's rings copy.
struct cAELoadJob
{
    // Frames of a sample's start counted as preloaded, and how far players request ahead of their position.
    static constexpr int kAEPreloadAmount = 32768;
    static constexpr int kAEStreamingAheadAmount = 32768;
    // Clusters of read-ahead added to a request per cluster requested.
    static constexpr int kAELoadJobExtraMul = 0;
    // A cluster count meaning "to the end of the sample"; 0 means only to open it.
    static constexpr int kAEAllClusters = 2147483647;

    // Fields left as they are (zeros when value-initialised): the record is filled in place.
    cAELoadJob() = default;
    // Only the key: a bound for searching jobs in key order.
    explicit cAELoadJob(int64_t key) : fKey(key) {}
    cAELoadJob(eAELoadPriority priority, int64_t key, iAESampleDataSupplier* supplier, int firstCluster,
               int clusterCount)
        : fPriority(priority), fKey(key), fSupplier(supplier), fFirstCluster(firstCluster), fClusterCount(clusterCount)
    {}

    // By key (the file's position in storage), then supplier address, first cluster, cluster count, priority.
    bool operator<(const cAELoadJob& other) const
    {
        if (fKey != other.fKey)
            return fKey < other.fKey;
        if (fSupplier != other.fSupplier)
            return std::less<const iAESampleDataSupplier*>()(fSupplier, other.fSupplier);
        if (fFirstCluster != other.fFirstCluster)
            return fFirstCluster < other.fFirstCluster;
        if (fClusterCount != other.fClusterCount)
            return fClusterCount < other.fClusterCount;
        return fPriority < other.fPriority;
    }
    bool operator==(const cAELoadJob& other) const
    {
        return fPriority == other.fPriority && fKey == other.fKey && fSupplier == other.fSupplier &&
               fFirstCluster == other.fFirstCluster && fClusterCount == other.fClusterCount;
    }

    eAELoadPriority fPriority;
    int64_t fKey;
    iAESampleDataSupplier* fSupplier;
    int32_t fFirstCluster;
    int32_t fClusterCount;
};
static_assert(sizeof(cAELoadJob) == 32, "the rings copy load jobs as 32-byte records");

class iAESampleManager
{
public:
    // Told every file a scan finds.
    virtual iScanForResourcesAction* GetSampleScanAction() = 0;
    // The source registered under name (letter case ignored), or null. The manager keeps it; callers borrow it and
    // announce their use with AddUsage.
    virtual iAESampleDataSupplier* FindSample(const std::string& name) = 0;
    // A source playing first up to splicePosition, then second from entryPosition; equal requests share one.
    virtual iAESampleDataSupplier* CreateSplicedSample(iAESampleDataSupplier* first, int splicePosition,
                                                       iAESampleDataSupplier* second, int entryPosition) = 0;
    // A source repeating a region of source for ever; equal requests share one.
    virtual iAESampleDataSupplier* CreateLoopedSample(iAESampleDataSupplier* source, int loopStart, int loopEnd) = 0;
    // Queues jobs for the loader thread; any thread.
    virtual void AddLoadJobs(int count, const cAELoadJob* jobs) = 0;
    // Queues an unload of the supplier and stores the request's generation into generation (atomically: the
    // supplier reads it on the loader thread); false when nothing was queued.
    virtual bool AddUnloadJob(iAESampleDataSupplier* supplier, int& generation) = 0;
    // Asks the loader thread to yield before its next step: a reader is loading a missing cluster itself.
    virtual void PriorityDrop() = 0;
    // Starts the loader thread.
    virtual void StartManaging() = 0;
    // Drops what the queues hold and waits for the loader thread to end.
    virtual void StopManaging() = 0;
    // False while the loader works or has jobs waiting.
    virtual bool IsDoneLoading() = 0;
    virtual ~iAESampleManager() = default;
};

// A source of stereo sample frames that may still be on disk. The sample manager owns it; readers borrow it, hold
// a usage (AddUsage) while they play it, request the ranges they will read and poll IsInMemory before reading.
// Header values (frame count, rate) come from downloaded files: readers check them before use. Every operation but
// ExecuteLoadJob and Unload (loader thread only) may be called from any thread, the audio thread included.
class iAESampleDataSupplier
{
public:
    virtual const std::string& GetName() = 0;
    virtual bool IsMono() = 0;
    virtual int GetFrameCount() = 0;
    virtual float GetSampleRate() = 0;
    // The position rounded down to where a read may start.
    virtual int Align(int position) = 0;
    // True when every frame of the range can be read from memory now.
    virtual bool IsInMemory(int start, int count) = 0;
    // Queues loading of the range; count 0 only opens the sample, a negative count asks for the rest from start.
    virtual void RequestLoad(eAELoadPriority priority, int start, int count) = 0;
    // Writes frames from start on into both buffers from their beginnings (zeros outside the sample; the right
    // buffer too, so a mono reader passes a writable one) and returns the frames delivered, at most count.
    virtual int ReadStereo(int start, int count, float* left, float* right) = 0;
    // An approximate linear RMS level around the position.
    virtual float GetApproxRMS(int position) = 0;
    virtual int GetLoudestPosition() = 0;
    // +1 when a reader attaches, -1 when it lets go; never throws.
    virtual void AddUsage(int delta) = 0;
    // Loader thread: performs part of a job and returns the new progress (the job's cluster count when finished).
    virtual int ExecuteLoadJob(const cAELoadJob& job, int progress) = 0;
    // Loader thread: frees loaded data when generation is that of the last unload request and nobody uses it.
    virtual void Unload(int generation) = 0;
    virtual ~iAESampleDataSupplier() = default;
};

// One round-robin alternative of a velocity layer: a source per microphone channel (channel 0 the close pair),
// null where the stack has no sample. The sources are borrowed from the sample manager, which outlives the layers.
struct cAEStackLayerAlt
{
    static constexpr int kAEChannelCount = 9;
    std::array<iAESampleDataSupplier*, kAEChannelCount> fChannels{};
};

// One velocity layer of a multisample. The pick operations of iMultiSample choose its current alternative on the
// audio thread.
class iSampleDataLayer
{
public:
    virtual ~iSampleDataLayer() = default;
    // The alternative the last pick chose; null when the layer has no alternatives.
    virtual const cAEStackLayerAlt* GetCurrentAlt() = 0;
    // The alternative index modulo the number of alternatives; null when there are none.
    virtual const cAEStackLayerAlt* GetAlt(unsigned index) = 0;
    // Records the current alternative as played, so that the next random pick avoids it.
    virtual void CommitAlt() = 0;
    // The level in dB of the layer's amplitude envelope at a time in seconds.
    virtual float SampleAmpEnvRMSdB(float seconds) = 0;
    virtual float GetPeakAmpEnvdB() = 0;
};

// A multisample: velocity layers of round-robin alternatives. The picks run on the audio thread; the housekeeping
// may run on the audio or the GUI thread. A channel mask is null or nine ints written atomically by their owner;
// the housekeeping skips a channel whose entry is 0.
class iMultiSample
{
public:
    virtual ~iMultiSample() = default;
    // level 0 (softest) to 1 (loudest). layerTopDb receives the chosen layer's top level below the stack's top,
    // gainDb the level within the layer; either may be null.
    virtual bool GetAltByNormalized(float level, iSampleDataLayer*& layer, float* layerTopDb, float* gainDb) = 0;
    // With topLayerOnly the top layer's first alternative at a level over the stack's dynamic range; otherwise
    // the velocity's layer with a round-robin pick. False when no layer or no alternative is found; a layer without
    // alternatives still writes the gain.
    virtual bool GetAltByVelocity(int velocity, bool topLayerOnly, float& gain, iSampleDataLayer*& layer) = 0;
    // The layer of layerVelocity played at the level of levelVelocity; flatten 1 plays every layer at the top level.
    virtual bool GetAltByVelocity2(int layerVelocity, int levelVelocity, bool random, float flatten, float& gain,
                                   iSampleDataLayer*& layer) = 0;
    virtual void UpdateSampleUsageCount(int delta, const volatile int* channelMask) = 0;
    // Counts the sources whose start is loaded (preloaded), that are loaded whole (complete) and all visited ones;
    // sparse visits every fourth layer and every second alternative.
    virtual void CalcLoadingProgress(int& preloaded, int& complete, int& total, const volatile int* channelMask,
                                     bool sparse) = 0;
    virtual void TouchSamples(eAELoadPriority priority, int startFrame, int frameCount,
                              const volatile int* channelMask) = 0;
    // Nine linear gains, one per microphone channel.
    virtual const std::vector<float>& GetChannelGains() = 0;
    // The playback-rate ratio.
    virtual double GetPitchAdjust() = 0;
    virtual void SetPitchAdjust(double factor) = 0;
    virtual bool HasRmsEnvelope() = 0;
    virtual float GetFirstLayerAmpEnvRMSdB() = 0;
    virtual float GetLastLayerAmpEnvRMSdB() = 0;
};

using tKitPieceSamples = std::map<int, std::shared_ptr<bool>>;

using tSampleManagerFactory = std::function<std::shared_ptr<iAESampleManager>()>;
// Given the name, the whole stack text, the integer 1, the value 16.0, the note offset (target minus sampled
// note), the sample manager and the map shared by every multisample of the globals. The globals let the manager
// and the map go before their multisamples: a multisample keeps its own share of what it needs of them.
using tMultiSampleFactory = std::function<std::shared_ptr<iMultiSample>(
    const std::string& name, const std::string& stackText, int one, float sixteen, int noteOffset,
    const std::shared_ptr<iAESampleManager>& manager, tKitPieceSamples& samples)>;

namespace DravelGlobalsSlots {
inline QIM::cRegisteredFactory<tSampleManagerFactory> gSampleManager;
inline QIM::cRegisteredFactory<tMultiSampleFactory> gMultiSample;

// The registered factory; std::runtime_error naming it when there is none.
template <typename tFactory> tFactory requireSamplerFactory(QIM::cRegisteredFactory<tFactory>& slot, const char* what)
{
    tFactory factory = slot.get();
    if (!factory)
        QIM_THROW(std::runtime_error(std::string("no ") + what + " factory registered: the sampler is missing"));
    return factory;
}
} // namespace DravelGlobalsSlots

// An empty factory removes it. Without one, creating throws std::runtime_error.
inline void setSampleManagerFactory(tSampleManagerFactory factory)
{
    DravelGlobalsSlots::gSampleManager.set(std::move(factory));
}
inline void setMultiSampleFactory(tMultiSampleFactory factory)
{
    DravelGlobalsSlots::gMultiSample.set(std::move(factory));
}
inline std::shared_ptr<iAESampleManager> createSampleManager()
{
    std::shared_ptr<iAESampleManager> manager =
        DravelGlobalsSlots::requireSamplerFactory(DravelGlobalsSlots::gSampleManager, "sample manager")();
    if (!manager)
        QIM_THROW(std::runtime_error("the sample manager factory made no sample manager"));
    return manager;
}
inline std::shared_ptr<iMultiSample> createMultiSample(const std::string& name, const std::string& stackText, int one,
                                                       float sixteen, int noteOffset,
                                                       const std::shared_ptr<iAESampleManager>& manager,
                                                       tKitPieceSamples& samples)
{
    return DravelGlobalsSlots::requireSamplerFactory(DravelGlobalsSlots::gMultiSample, "multisample")(
        name, stackText, one, sixteen, noteOffset, manager, samples);
}
