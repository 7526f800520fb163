#pragma once
// What the kit-piece scan and the noise blocks need of the sampler, which is registered at start-up rather than
// linked: the process-wide sample loader, the multisamples it plays, their velocity layers and the streamable
// sample sources the layers' alternatives read from.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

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

class iAESampleManager
{
public:
    virtual ~iAESampleManager() = default;
    // Told every file a scan finds.
    virtual iScanForResourcesAction* GetSampleScanAction() = 0;
    // Starts the loader thread.
    virtual void StartManaging() = 0;
    // The source registered under name, or null. The manager keeps it; callers borrow it and announce their use
    // with AddUsage.
    virtual iAESampleDataSupplier* FindSample(const std::string& name) = 0;
};

// A streamable sample source. The sample manager owns it; readers borrow it and announce their use with AddUsage.
// Its header values (frame count, rate) come from downloaded files: readers check them before use.
class iAESampleDataSupplier
{
public:
    virtual ~iAESampleDataSupplier() = default;
    virtual const std::string& GetName() = 0;
    virtual uint32_t GetFrameCount() = 0;
    virtual float GetSampleRate() = 0;
    // True when every frame of the range can be read from memory now.
    virtual bool IsInMemory(int firstFrame, int frameCount) = 0;
    // Asks the loader to bring the range into memory; frameCount -1 means to the end.
    virtual void RequestLoad(int priority, int firstFrame, int frameCount) = 0;
    // Writes frameCount frames from firstFrame on into both buffers (zeros before 0 and from the end on; the right
    // buffer too, so a mono reader passes a writable one) and returns the frames delivered.
    virtual int ReadStereo(int firstFrame, int frameCount, float* left, float* right) = 0;
    // +1 when a reader attaches, -1 when it lets go.
    virtual void AddUsage(int change) = 0;
};

// One alternative (round-robin variant) of a velocity layer.
struct cSampleAlternative
{
    iAESampleDataSupplier* fSupplier = nullptr;
};

class iSampleDataLayer
{
public:
    virtual ~iSampleDataLayer() = default;
    // Null when the layer has no alternative.
    virtual const cSampleAlternative* GetCurrentAlternative() = 0;
};

class iMultiSample
{
public:
    virtual ~iMultiSample() = default;
    // The playback-rate ratio.
    virtual double GetPitchFactor() = 0;
    virtual void SetPitchFactor(double factor) = 0;
    // With loudestLayer the last velocity layer is picked, its first alternative made current and gain set to 1.
    // False, with layer untouched, when that layer has no alternatives.
    virtual bool GetAltByVelocity(int velocity, bool loudestLayer, float& gain, iSampleDataLayer*& layer) = 0;
    // The nine per-stack values; the first is the level factor of the material.
    virtual const std::vector<float>& GetStackValues() = 0;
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
