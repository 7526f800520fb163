/*
 * Turns a named resource, or a file already in memory, into a cAudioSample or its format. The
 * name's extension picks the path: qvac goes through cQVACSample, with bytes in memory first
 * wrapped as a stream; other whole files go as bytes to the cAudioSample constructors, and raw
 * ranges are read straight from the resource stream. Nothing is kept between calls, and failures
 * leave as exceptions.
 */
#include "platform/audio/api/AudioSampleResource.h"

#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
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

// A qvac file given as bytes, read as its stream would be.
class cBytesStream final : public iZVResourceInputStream
{
public:
    // Keeps a reference, not a copy: the vector must outlive the stream and every reader that
    // shares it.
    explicit cBytesStream(const std::vector<uint8_t>& bytes) : fBytes(bytes) {}
    int64_t GetSize() override { return static_cast<int64_t>(fBytes.size()); }
    void Seek(int64_t position) override
    {
        check(position, 0);
        fPosition = position;
    }
    void Read(int64_t count, uint8_t* destination) override
    {
        // Reading before advancing means that a refused read leaves the position where it was.
        ReadRandom(fPosition, count, destination);
        fPosition += count;
    }
    // Leaves fPosition alone, so random reads can be mixed with sequential ones.
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override
    {
        check(position, count);
        if (count > 0)
            std::memcpy(destination, fBytes.data() + position, static_cast<size_t>(count));
    }
    int64_t GetPhysicalFileName(int maxLength, unsigned int* name) override
    {
        if (maxLength >= 0)
            name[0] = 0;
        return fPosition;
    }

private:
    void check(int64_t position, int64_t count) const
    {
        // Comparing count with the bytes left avoids a sum that could overflow. With 100 bytes,
        // position 90 and count 20 throws as 20 > 10, while position 100 with count 0 passes.
        if (position < 0 || count < 0 || position > GetSizeOf() || count > GetSizeOf() - position)
            QIM_THROW(xZVEOFException("End of file error (trying to read beyond end of file)"));
    }
    int64_t GetSizeOf() const { return static_cast<int64_t>(fBytes.size()); }

    const std::vector<uint8_t>& fBytes;
    int64_t fPosition = 0;
};

int truncatedRate(float rate)
{
    // The reader refuses rates that are not finite or not above 0.
    return rate >= 2147483647.0f ? INT_MAX : static_cast<int>(rate);
}

} // namespace

QIM::cAudioSample decodeQvacSample(const std::shared_ptr<iZVResourceInputStream>& stream)
{
    if (!stream)
        QIM_THROW(std::runtime_error("decodeQvacSample: no stream"));
    cQVACSample reader(stream, nullptr);
    std::vector<float> values = reader.RenderAll(false);
    const int channels = reader.IsMono() ? 1 : 2;
    // Whole clusters: the frames after the frame count are padding.
    const size_t whole = values.size() / size_t(channels);
    // A negative frame count becomes 0, and a count beyond the rendered audio is cut to what was
    // rendered.
    const size_t frames = std::min(whole, static_cast<size_t>(std::max(reader.GetFrameCount(), 0)));
    // The channels lie one after the other, so the second must close up over the first one's
    // padding before the tail is cut. With 8 rendered frames and 5 wanted, values 8 to 12 move to
    // 5 to 9 and the resize keeps 10.
    if (channels == 2)
        std::copy(values.begin() + long(whole), values.begin() + long(whole + frames), values.begin() + long(frames));
    values.resize(frames * size_t(channels));
    return QIM::cAudioSample(std::move(values), channels, truncatedRate(reader.GetSampleRate()), false);
}

QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    if (QIM::hasExtension(name.c_str(), "qvac"))
        return decodeQvacSample(std::make_shared<cBytesStream>(bytes));
    // The sample constructor takes its size as an int, so a larger file would be cut short by the
    // cast below.
    if (bytes.size() > size_t(INT_MAX))
        throwTooLarge(name);
    return QIM::cAudioSample(int(bytes.size()), bytes.data());
}

QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate)
{
    const pResourceInputStream stream = openStream(domain, name, flat);
    if (QIM::hasExtension(name.c_str(), "qvac"))
        return decodeQvacSample(stream);
    if (sampleRate == -1) {
        std::vector<uint8_t> bytes;
        ReadEntireResourceStream(stream.get(), bytes);
        return decodeAudioSampleFile(name, bytes);
    }
    // The four numbers come from scripts. Within these limits the products below fit 64 bits many times over.
    const bool counts = numChannels >= 1 && numChannels <= kMaxRawChannels && numFrames >= 0 && startFrame >= 0;
    // Offsets are in bytes, 4 to a float: start frame 100 and 50 frames of 2 channels give offset
    // 800 and count 400, so the resource needs at least 1200 bytes.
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
        // Only the reader is built here; without RenderAll no audio is rendered.
        const cQVACSample reader(openStream(domain, name, flat), nullptr);
        // The same clamp, channel choice and rate truncation as in decodeQvacSample; change them
        // together.
        return QIM::cAudioSampleInfo(std::max(reader.GetFrameCount(), 0), reader.IsMono() ? 1 : 2,
                                     truncatedRate(reader.GetSampleRate()));
    }
    if (!QIM::hasExtension(name.c_str(), "wav"))
        QIM_THROW(std::runtime_error("getAudioSampleInfoFromDravelResource: not a .qvac or .wav file: " + name));
    std::vector<uint8_t> bytes;
    getDravelGlobals()->getRawResource(domain.c_str(), name.c_str(), flat, bytes, true);
    if (bytes.size() > size_t(INT_MAX))
        throwTooLarge(name);
    return QIM::cAudioSampleInfo(int(bytes.size()), bytes.data());
}
