#pragma once
// What the kit-piece scan needs of the sampler, which is registered at start-up rather than linked: the
// process-wide sample loader and the multisamples it plays.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class iScanForResourcesAction;

class iAESampleManager
{
public:
    virtual ~iAESampleManager() = default;
    // Told every file a scan finds.
    virtual iScanForResourcesAction* GetSampleScanAction() = 0;
    // Starts the loader thread.
    virtual void StartManaging() = 0;
};

class iMultiSample
{
public:
    virtual ~iMultiSample() = default;
    // The playback-rate ratio.
    virtual double GetPitchFactor() = 0;
    virtual void SetPitchFactor(double factor) = 0;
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
