// WAV files reach the sampler from user folders. Input: one byte choosing the frames per read (1 .. 256, times
// a power of two from its top bits), then the file's bytes. The reader is made over the bytes in memory and both
// reads run over every frame in pieces of that size: only the reader's texts and the byte source's end-of-data
// error may come out, reads never ask for more than 8 KiB, and no value read as an integer lies outside its width.

#include "platform/audio/KDShared/WAVReader.h"
#include "tests/support/wav/MemoryByteReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kWavTexts = {
    "Invalid WAV file (not valid RIFF WAVE format)",
    "Invalid WAV file (missing format chunk)",
    "Invalid WAV file (encountered an invalid chunk size)",
    "Invalid WAV file (found more than one data chunk)",
    "Invalid WAV file (found more than one format chunk)",
    "Invalid WAV file (format chunk too small)",
    "Invalid WAV file (unsupported bit resolution)",
    "Invalid WAV file (invalid block align)",
    "Invalid WAV file (invalid sample rate)",
    "Cannot read WAV file (unsupported waveex sub-format)",
    "Cannot read WAV file (unsupported float format)",
    "Cannot read WAV file (unsupported format tag)",
    "Invalid WAV file (missing data chunk)",
};

// Every frame from the first, piece by piece, until the source runs out.
template <typename T, typename Read> void readAll(VemiAudioFiles::WAVReader& reader, int piece, Read read)
{
    const int channels = reader.getChannelCount();
    const int frames = std::max(1, std::min(piece, 65536 / channels));
    std::vector<T> out(size_t(frames) * size_t(channels));
    try {
        for (int at = 0; at < reader.getFrameCount(); at += frames)
            read(at, std::min(frames, reader.getFrameCount() - at), out.data());
    } catch (const std::out_of_range&) {
        // the byte source's end
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = (data[0] % 64 + 1) << (data[0] >> 6 << 1);
    DravelTest::cMemoryByteReader source(data + 1, size - 1);
    try {
        VemiAudioFiles::WAVReader reader(source);
        const int channels = reader.getChannelCount();
        const int width = reader.areSamplesFloat() ? 4 : (reader.getBitResolution() + 7) / 8;
        if (channels < 1 || reader.getFrameCount() < 0 || reader.getSampleRate() <= 0 || width < 1 || width > 4)
            std::abort();
        readAll<float>(reader, piece, [&](int at, int n, float* out) { reader.readInterleavedFloatAudio(at, n, out); });
        readAll<int>(reader, piece, [&](int at, int n, int* out) {
            reader.readInterleavedIntAudio(at, n, out);
            if (!reader.areSamplesFloat() && width < 4) {
                const int full = 1 << (8 * width - 1);
                for (int k = 0; k < n * channels; ++k)
                    if (out[k] < -full || out[k] >= full)
                        std::abort();
            }
        });
    } catch (const VemiAudioFiles::Exception& e) {
        if (kWavTexts.count(e.what()) == 0)
            std::abort();
    } catch (const std::out_of_range&) {
        // a header cut short
    }
    if (source.largestRead() > 8192)
        std::abort();
    return 0;
}
