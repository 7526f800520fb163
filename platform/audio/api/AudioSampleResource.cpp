#include "platform/audio/api/AudioSampleResource.h"

#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"

#include <climits>
#include <cstring>
#include <stdexcept>

void throwQvacNotAvailable(const std::string& name)
{
    QIM_THROW(std::runtime_error("qvac decoding not available in this build: " + name));
}

QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (QIM::hasExtension(name.c_str(), "qvac"))
        throwQvacNotAvailable(name);
    if (bytes.size() > size_t(INT_MAX))
        QIM_THROW(std::runtime_error("cAudioSample: file too large: " + name));
    return QIM::cAudioSample(int(bytes.size()), bytes.data());
}

QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate)
{
    std::vector<uint8_t> bytes;
    getDravelGlobals()->getRawResource(domain.c_str(), name.c_str(), flat, bytes, true);
    if (sampleRate == -1)
        return decodeAudioSampleFile(name, bytes);
    const int64_t values = int64_t(numFrames) * numChannels;
    const int64_t offset = int64_t(startFrame) * numChannels * 4;
    if (numChannels < 1 || numFrames < 0 || startFrame < 0 || offset + values * 4 > int64_t(bytes.size()))
        QIM_THROW(std::runtime_error("getAudioSampleFromDravelResource: frames " + std::to_string(startFrame) + " + " +
                                     std::to_string(numFrames) + " of " + std::to_string(numChannels) +
                                     " channels are not in " + name));
    std::vector<float> data(size_t(values), 0.0f);
    std::memcpy(data.data(), bytes.data() + offset, size_t(values) * 4);
    return QIM::cAudioSample(std::move(data), numChannels, sampleRate, false);
}
