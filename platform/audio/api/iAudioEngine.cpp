#include "platform/audio/api/iAudioEngine.h"

#include "platform/common/LogUtils.h"

#include <mutex>

namespace {

struct cEngineFactorySlot
{
    std::mutex mutex;
    // Guarded by mutex.
    AudioEngineFactory factory;
};

cEngineFactorySlot& slot()
{
    static cEngineFactorySlot sSlot;
    return sSlot;
}

} // namespace

std::unique_ptr<iAudioEngine> AudioEngine_createInstance()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "std::unique_ptr<iAudioEngine> AudioEngine_createInstance()");
    AudioEngineFactory factory;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        factory = slot().factory;
    }
    // Called outside the lock: making an engine may take its time and may itself ask for the factory.
    return factory ? factory() : nullptr;
}

void setAudioEngineFactory(AudioEngineFactory factory)
{
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().factory = std::move(factory);
}
