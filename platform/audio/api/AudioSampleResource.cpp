#include "platform/audio/api/AudioSampleResource.h"

#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"

#include <climits>
#include <stdexcept>

namespace {

// The widest raw frame a script may ask for.
constexpr int kMaxRawChannels = 64;

[[noreturn]] void throwTooLarge(const std::string& name)
{
    QIM_THROW(std::runtime_error("cAudioSample: file too large: " + name));
}

pResourceInputStream openStream(const std::string& domain, const std::string& name, bool flat)
{
    pResourceInputStream stream = getDravelGlobals()->openResource(domain.c_str(), name.c_str(), flat);
    // The globals' own words for a missing resource, as their whole-file reads give them.
    if (!stream)
        QIM_THROW(std::runtime_error("no such file " + domain + "," + name + " (note CASE SENSITIVE!)"));
    return stream;
}

} // namespace

void throwQvacNotAvailable(const std::string& name)
{
    QIM_THROW(std::runtime_error("qvac decoding not available in this build: " + name));
}

QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (QIM::hasExtension(name.c_str(), "qvac"))
        throwQvacNotAvailable(name);
    if (bytes.size() > size_t(INT_MAX))
        throwTooLarge(name);
    return QIM::cAudioSample(int(bytes.size()), bytes.data());
}

QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate)
{
    const pResourceInputStream stream = openStream(domain, name, flat);
    if (QIM::hasExtension(name.c_str(), "qvac"))
        throwQvacNotAvailable(name);
    if (sampleRate == -1) {
        std::vector<uint8_t> bytes;
        ReadEntireResourceStream(stream.get(), bytes);
        return decodeAudioSampleFile(name, bytes);
    }
    // The four numbers come from scripts. Within these limits the products below fit 64 bits many times over.
    const bool counts = numChannels >= 1 && numChannels <= kMaxRawChannels && numFrames >= 0 && startFrame >= 0;
    const int64_t offset = counts ? int64_t{startFrame} * numChannels * 4 : 0;
    const int64_t count = counts ? int64_t{numFrames} * numChannels * 4 : 0;
    if (!counts || offset + count > stream->GetSize())
        QIM_THROW(std::runtime_error("getAudioSampleFromDravelResource: range outside the resource: " + name));
    std::vector<float> data(size_t(count / 4));
    if (count > 0)
        stream->ReadRandom(offset, count, reinterpret_cast<uint8_t*>(data.data()));
    return QIM::cAudioSample(std::move(data), numChannels, sampleRate, false);
}

QIM::cAudioSampleInfo getAudioSampleInfoFromDravelResource(const std::string& domain, const std::string& name,
                                                           bool flat)
{
    if (QIM::hasExtension(name.c_str(), "qvac")) {
        openStream(domain, name, flat);
        throwQvacNotAvailable(name);
    }
    if (!QIM::hasExtension(name.c_str(), "wav"))
        QIM_THROW(std::runtime_error("getAudioSampleInfoFromDravelResource: not a .qvac or .wav file: " + name));
    std::vector<uint8_t> bytes;
    getDravelGlobals()->getRawResource(domain.c_str(), name.c_str(), flat, bytes, true);
    if (bytes.size() > size_t(INT_MAX))
        throwTooLarge(name);
    return QIM::cAudioSampleInfo(int(bytes.size()), bytes.data());
}
