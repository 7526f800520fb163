/*
 * Keeps the process's registered sample decoder and supplies an implementation over the QIM
 * readers. Creating that loader does not register it: it has to be passed to setDravelSampleLoader
 * before getDravelSampleLoader can return it. Both of its decode methods go through decoded(),
 * which wraps the sample for sharing.
 */
#include "platform/PlugWrap/JUCE/cDravelSampleData.h"

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/Registered.h"

#include <stdexcept>
#include <string>

namespace {

QIM::cRegistered<iDravelSampleLoader> gSampleLoader;

cDecodedSample decoded(QIM::cAudioSample&& sample)
{
    cDecodedSample out;
    // The counts are read before the move below, after which the sample's contents can no longer
    // be relied on.
    out.frames = sample.getFrameCount();
    out.channels = sample.getChannelCount();
    out.sample = std::make_shared<QIM::cAudioSample>(std::move(sample));
    return out;
}

class cAudioSampleLoader final : public iDravelSampleLoader
{
public:
    cDecodedSample decodeQVAC(const std::shared_ptr<iZVResourceInputStream>& stream) override
    {
        return decoded(decodeQvacSample(stream));
    }
    cDecodedSample decodeAudioFile(const std::vector<uint8_t>& bytes) override
    {
        return decoded(decodeAudioSampleFile("", bytes));
    }
};

} // namespace

void setDravelSampleLoader(std::shared_ptr<iDravelSampleLoader> loader)
{
    gSampleLoader.set(std::move(loader));
}

std::shared_ptr<iDravelSampleLoader> getDravelSampleLoader()
{
    // The caller's own shared pointer keeps the loader alive even if another is registered
    // meanwhile.
    std::shared_ptr<iDravelSampleLoader> loader = gSampleLoader.get();
    if (!loader)
        QIM_THROW(std::runtime_error("no sample loader registered"));
    return loader;
}

std::shared_ptr<iDravelSampleLoader> createAudioSampleLoader()
{
    return std::make_shared<cAudioSampleLoader>();
}
