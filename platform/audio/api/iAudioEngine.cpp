#include "platform/audio/api/iAudioEngine.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

namespace {

QIM::cRegisteredFactory<AudioEngineFactory> gEngineFactory;

} // namespace

std::unique_ptr<iAudioEngine> AudioEngine_createInstance()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "std::unique_ptr<iAudioEngine> AudioEngine_createInstance()");
    return gEngineFactory.call();
}

void setAudioEngineFactory(AudioEngineFactory factory)
{
    gEngineFactory.set(std::move(factory));
}
