// Audio-file bytes reach the in-memory sample from user files through the WAV procedures. Input: the ranges and
// the WAV depth as little-endian 32-bit integers (mono start and count, planar start and count, WAV start, count
// and depth), the length of a second sample's values (one byte, up to 255 floats, read next), then the file's
// bytes. Both byte constructors decode the file; the getters run with the fuzzed ranges and the sample is summed
// with and less the second one; the header is also read by walking its chunks. Only the unknown-format error, the
// channel text, the size and range errors and the header walk's errors may come out; a file the WAV or AIFF reader
// takes never gives more frames than its bytes hold; sum and difference are the plain loops over the common length.
// The three readers give one answer: the same frames, channels and rate, or the same error (the header walk may
// instead state a rate or channel count the byte readers refuse, with 0 frames).

#include "fuzz/ByteReader.h"
#include "platform/audio/api/cAudioSample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace {

constexpr int kWavFrames = 1 << 16;
constexpr size_t kHeaderBytes = 64 * 1024;

int32_t fuzzInt(FuzzByteReader& in)
{
    return int32_t(in.word());
}

bool startsWith(const std::string& text, const std::string& part)
{
    return text.compare(0, part.size(), part) == 0;
}

bool endsWith(const std::string& text, const std::string& part)
{
    return text.size() >= part.size() && text.compare(text.size() - part.size(), part.size(), part) == 0;
}

bool knownError(const std::runtime_error& e)
{
    const std::string text = e.what();
    return text == "juce AudioFormatReader UNKNOWN FORMAT" ||
           text == "Cannot read audio file (more than two channels)" ||
           (startsWith(text, "cAudioSample: ") && endsWith(text, " is no sample")) ||
           startsWith(text, "audio file header: ");
}

// The range errors name the sample's frames.
bool rangeError(const std::runtime_error& e, const QIM::cAudioSample& sample)
{
    return startsWith(e.what(), "cAudioSample: frames ") &&
           endsWith(e.what(), " outside the sample's " + std::to_string(sample.getFrameCount()) + " frames");
}

// Whether the WAV or the AIFF reader, the first two the sample tries, takes the bytes (a RIFF header alone says
// little: an Ogg stream behind one still decodes).
bool readByWavOrAiff(const std::vector<uint8_t>& file)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (juce::AudioFormat* format : {static_cast<juce::AudioFormat*>(&wav), static_cast<juce::AudioFormat*>(&aiff)}) {
        const std::unique_ptr<juce::AudioFormatReader> reader(
            format->createReaderFor(new juce::MemoryInputStream(file.data(), file.size(), false), true));
        if (reader)
            return true;
    }
    return false;
}

std::vector<float> values(const QIM::cAudioSample& s)
{
    return s.GetMultiChannelData(0, -1);
}

void checkSample(const QIM::cAudioSample& sample, const std::vector<uint8_t>& file, const int32_t (&range)[7],
                 const QIM::cAudioSample& other)
{
    const bool uncompressed = readByWavOrAiff(file);
    const int64_t held = int64_t(sample.getFrameCount()) * sample.getChannelCount();
    if (sample.getChannelCount() < 1 || sample.getChannelCount() > 2 || (uncompressed && held > int64_t(file.size())))
        std::abort();
    const auto guarded = [&](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            if (!rangeError(e, sample))
                std::abort();
        }
    };
    guarded([&] {
        if (sample.GetMonoData(range[0], range[1]).size() > size_t(sample.getFrameCount()))
            std::abort();
    });
    guarded([&] {
        if (sample.GetMultiChannelData(range[2], range[3]).size() > size_t(held))
            std::abort();
    });
    guarded([&] {
        const int depth = range[6];
        // A few hundred compressed bytes may declare 2^28 values; writing them all is slow, not wrong.
        const int count =
            sample.getFrameCount() > kWavFrames && (range[5] < 0 || range[5] > kWavFrames) ? kWavFrames : range[5];
        const bool written = !sample.GetWavData(range[4], count, depth).empty();
        // Refused: a depth the writer has not, or bytes per second its header cannot hold.
        const bool fits = std::fabs(double(sample.getSampleRate()) * sample.getChannelCount() * (depth / 8)) <= INT_MAX;
        if (written != ((depth == 8 || depth == 16 || depth == 24 || depth == 32) && fits))
            std::abort();
    });

    // Compressed bytes may declare up to 2^28 values: the whole-vector checks stop at a size that runs quickly.
    if (held > kWavFrames * 16)
        return;
    const std::vector<float> a = values(sample), b = values(other);
    std::vector<float> sum = a, difference = a;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        sum[k] += b[k];
        difference[k] -= b[k];
    }
    QIM::cAudioSample added(sample);
    added += other;
    const QIM::cAudioSample less = sample - other;
    // Stored values are finite (the guard), so equality is exact.
    if (values(added) != sum || values(less) != difference)
        std::abort();
}

// What a reader made of the file: its frames, channels and rate, or its error.
struct cReading
{
    int fFrames = 0, fChannels = 0, fRate = 0;
    std::string fError;

    bool operator==(const cReading&) const = default;
    // A format the byte readers refuse, which the header walk states.
    bool refusedFormat() const
    {
        return fError.empty() && fFrames == 0 && (fChannels < 1 || fChannels > 2 || fRate < 1);
    }
};

template <typename Read> cReading reading(Read read)
{
    try {
        const QIM::cAudioSampleInfo info = read();
        return {info.fLength, info.fChannelCount, info.fSampleRate, {}};
    } catch (const std::runtime_error& e) {
        if (!knownError(e))
            std::abort();
        return {0, 0, 0, e.what()};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    int32_t range[7];
    for (int32_t& r : range)
        r = fuzzInt(in);
    std::vector<float> second(size_t(in.byte()));
    for (float& v : second)
        v = in.number();
    std::vector<uint8_t> file;
    while (in.more())
        file.push_back(uint8_t(in.byte()));

    const QIM::cAudioSample other(std::move(second), 1 + int(range[6] & 1), 44100, false);
    const cReading sampleReading = reading([&] {
        const QIM::cAudioSample sample(int(file.size()), file.data());
        checkSample(sample, file, range, other);
        return QIM::cAudioSampleInfo(sample.getFrameCount(), sample.getChannelCount(), sample.getSampleRate());
    });
    const cReading infoReading = reading([&] {
        const QIM::cAudioSampleInfo info(int(file.size()), file.data());
        if (info.fLength < 0 || info.fChannelCount < 1 || info.fChannelCount > 2)
            std::abort();
        return info;
    });
    // The header walk reads only within the file.
    const cReading headerReading = reading([&] {
        const QIM::cAudioSampleInfo info =
            QIM::readAudioFileHeader(int64_t(file.size()), [&](int64_t at, int64_t count, unsigned char* to) {
                if (at < 0 || count < 0 || at + count > int64_t(file.size()))
                    std::abort();
                std::copy_n(file.data() + at, count, to);
            });
        if (info.fLength < 0)
            std::abort();
        return info;
    });
    // A compressed file may claim more values than a sample holds, which only the sample refuses.
    if (!startsWith(sampleReading.fError, "cAudioSample: ") && !(sampleReading == infoReading))
        std::abort();
    // Other formats' headers are read from the file's first 64 KiB.
    if (file.size() <= kHeaderBytes && !(headerReading == infoReading) &&
        !(infoReading.fError.size() > 0 && headerReading.refusedFormat()))
        std::abort();
    return 0;
}
