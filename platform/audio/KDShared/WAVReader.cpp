/*
 * Parses the header of a RIFF/WAVE byte source and turns its samples into interleaved ints or
 * floats on request. The WAVReader constructor walks the chunks, fills the format fields and works
 * out the frame count last, since that needs both the data size and the frame size. The two read
 * methods start from those fields: they pick a sample decoder once per call and pass it to
 * readSteps, which fetches runs of whole frames and converts each run. The constructor's checks
 * keep the frame size and channel count above zero, which the divisions in the reads rely on.
 */
#include "platform/audio/KDShared/WAVReader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace VemiAudioFiles {

namespace {

// Every read goes through one stack buffer of this many bytes, so no read allocates and none asks the source for
// more at once.
constexpr int kWavStepBytes = 8192;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// pointer matters. At most 4 bytes, or the shift would leave the 32-bit word.
uint32_t littleEndian(const unsigned char* at, int bytes)
{
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v |= uint32_t(at[k]) << (8 * k);
    return v;
}

// Signed integer samples of W bytes, sign taken from the most significant byte.
template <int W, bool Big> struct cPcmDecoder
{
    static constexpr int kWidth = W;
    int32_t operator()(const unsigned char* p) const
    {
        // The sample is gathered in the low bytes, then shifted to the top and back so that the
        // arithmetic right shift copies its sign bit: for W = 2, 0x8000 becomes 0x80000000 and
        // then -32768.
        uint32_t u = 0;
        for (int k = 0; k < W; ++k)
            u |= uint32_t(p[Big ? W - 1 - k : k]) << (8 * k);
        return int32_t(u << (32 - 8 * W)) >> (32 - 8 * W);
    }
};

// Unsigned bytes have their zero at 128: 0 gives -128 and 255 gives 127.
struct cUnsigned8Decoder
{
    static constexpr int kWidth = 1;
    int32_t operator()(const unsigned char* p) const { return int32_t(p[0]) - 128; }
};

// Turns the run-time format into a decoder type and calls fn once with it, so the sample loop
// inside fn is compiled per decoder and tests no format per sample. The default case stands for
// width 4, as the constructor lets through widths of 1 to 4.
template <typename Fn> void withDecoder(int width, bool bigEndian, bool unsigned8, Fn&& fn)
{
    switch (width) {
    case 1:
        unsigned8 ? fn(cUnsigned8Decoder{}) : fn(cPcmDecoder<1, false>{});
        break;
    case 2:
        bigEndian ? fn(cPcmDecoder<2, true>{}) : fn(cPcmDecoder<2, false>{});
        break;
    case 3:
        bigEndian ? fn(cPcmDecoder<3, true>{}) : fn(cPcmDecoder<3, false>{});
        break;
    default:
        bigEndian ? fn(cPcmDecoder<4, true>{}) : fn(cPcmDecoder<4, false>{});
        break;
    }
}

float floatAt(const unsigned char* p, bool bigEndian)
{
    uint32_t bits = 0;
    // The copy allows an unaligned p. It loads the bytes in host order, which the swap below takes
    // to be little-endian.
    std::memcpy(&bits, p, 4);
    if (bigEndian)
        bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
}

// Floats on the 24-bit integer scale, saturated; a NaN has no value and reads 0.
int32_t floatToInt(float x)
{
    // Halves round up, and 1.0 gives 8388608; saturation sets in at the int range, near +-256.0.
    // The NaN and range tests must precede the cast, which is undefined for a value int cannot
    // hold.
    const double v = std::floor(double(x) * 8388608.0 + 0.5);
    if (std::isnan(v))
        return 0;
    if (v <= double(INT_MIN))
        return INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int32_t(v);
}

} // namespace

template <typename T, typename Convert>
void AudioReaderCommon::readSteps(int startFrame, int frameCount, T* out, Convert convert)
{
    alignas(8) unsigned char buffer[kWavStepBytes];
    // Rounded down to whole frames, so no frame is split between two reads: at 6 bytes a frame, a
    // step is 1365 frames or 8190 bytes.
    const int step = kWavStepBytes / fBlockAlign;
    for (int64_t done = 0; done < frameCount;) {
        const int frames = int(std::min<int64_t>(step, frameCount - done));
        // The cast to int below holds for a range within fFrameCount, which the constructor limits
        // to what an int offset can reach.
        const int64_t at = fDataOffset + int64_t(fBlockAlign) * (startFrame + done);
        fSource.read(int(at), frames * fBlockAlign, buffer);
        convert(buffer, frames * fChannelCount, out + done * fChannelCount);
        done += frames;
    }
}

void AudioReaderCommon::readInterleavedIntAudio(int startFrame, int frameCount, int* out)
{
    const bool big = fBigEndian;
    if (fSamplesAreFloat) {
        readSteps(startFrame, frameCount, out, [big](const unsigned char* in, int n, int* to) {
            for (int k = 0; k < n; ++k)
                to[k] = floatToInt(floatAt(in + 4 * k, big));
        });
        return;
    }
    // The quotient is the stored width, not the bit resolution: 20-bit samples occupy 3 bytes and
    // are decoded as 24-bit values.
    withDecoder(fBlockAlign / fChannelCount, big, fEightBitUnsigned, [&](auto decode) {
        readSteps(startFrame, frameCount, out, [decode](const unsigned char* in, int n, int* to) {
            for (int k = 0; k < n; ++k)
                to[k] = decode(in + decode.kWidth * k);
        });
    });
}

void AudioReaderCommon::readInterleavedFloatAudio(int startFrame, int frameCount, float* out)
{
    const bool big = fBigEndian;
    if (fSamplesAreFloat) {
        readSteps(startFrame, frameCount, out, [big](const unsigned char* in, int n, float* to) {
            for (int k = 0; k < n; ++k)
                to[k] = floatAt(in + 4 * k, big);
        });
        return;
    }
    withDecoder(fBlockAlign / fChannelCount, big, fEightBitUnsigned, [&](auto decode) {
        // For 2 bytes the scale is 1/32768, so -32768 gives -1.0 and 32767 just under 1.0.
        const float scale = std::ldexp(1.0f, -(8 * decode.kWidth - 1));
        readSteps(startFrame, frameCount, out, [decode, scale](const unsigned char* in, int n, float* to) {
            for (int k = 0; k < n; ++k)
                to[k] = float(decode(in + decode.kWidth * k)) * scale;
        });
    });
}

WAVReader::WAVReader(ByteReader& source) : AudioReaderCommon(source)
{
    unsigned char head[12];
    fSource.read(0, 12, head);
    // A size of 2^31 or more turns negative here and fails the next test.
    const int32_t riffSize = int32_t(littleEndian(head + 4, 4));
    if (riffSize < 4 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw Exception("Invalid WAV file (not valid RIFF WAVE format)");
    if (riffSize < 5)
        throw Exception("Invalid WAV file (missing format chunk)");

    // Positions are 64-bit: a chunk size near 2^31 must end the walk, not wrap it back into the file.
    const int64_t end = int64_t(riffSize) + 8;
    bool seenFormat = false, seenData = false;
    int32_t dataSize = 0;
    // A chunk header the source's int offsets cannot reach ends the walk like the RIFF end does.
    for (int64_t at = 12; at < end && at <= INT_MAX - 8;) {
        unsigned char chunk[8];
        fSource.read(int(at), 8, chunk);
        const int32_t size = int32_t(littleEndian(chunk + 4, 4));
        if (size < 0)
            throw Exception("Invalid WAV file (encountered an invalid chunk size)");
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (seenData)
                throw Exception("Invalid WAV file (found more than one data chunk)");
            seenData = true;
            fDataOffset = int32_t(at + 8);
            dataSize = size;
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (seenFormat)
                throw Exception("Invalid WAV file (found more than one format chunk)");
            seenFormat = true;
            if (size < 16)
                throw Exception("Invalid WAV file (format chunk too small)");
            unsigned char format[16];
            fSource.read(int(at + 8), 16, format);
            uint32_t tag = littleEndian(format, 2);
            // Counts of 32768 and above turn negative as int16_t and are rejected below.
            fChannelCount = int16_t(littleEndian(format + 2, 2));
            fSampleRate = int32_t(littleEndian(format + 4, 4));
            fBlockAlign = int16_t(littleEndian(format + 12, 2));
            const uint32_t bits = littleEndian(format + 14, 2);
            fBitResolution = int16_t(bits);
            if (bits == 0 || bits > 32)
                throw Exception("Invalid WAV file (unsupported bit resolution)");
            // No channels or a frame wider than a read step would leave the reads without a step to take.
            if (fChannelCount <= 0 || fBlockAlign <= 0 || fBlockAlign > kWavStepBytes ||
                fChannelCount * int((bits + 7) / 8) != fBlockAlign)
                throw Exception("Invalid WAV file (invalid block align)");
            if (fSampleRate <= 0)
                throw Exception("Invalid WAV file (invalid sample rate)");
            fSamplesAreFloat = false;
            fBigEndian = false;
            fEightBitUnsigned = true;
            // The extensible form adds 24 bytes to the basic 16. Its sub-format id starts at byte
            // 8 of them: the first byte is the real tag, and the other 15 must match the standard
            // tail.
            if (tag == 0xFFFE) {
                if (size < 40)
                    throw Exception("Invalid WAV file (format chunk too small)");
                unsigned char extension[24];
                fSource.read(int(at + 24), 24, extension);
                if (littleEndian(extension, 2) < 22)
                    throw Exception("Invalid WAV file (format chunk too small)");
                static const unsigned char kStandardGuidTail[15] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (std::memcmp(extension + 9, kStandardGuidTail, 15) != 0)
                    throw Exception("Cannot read WAV file (unsupported waveex sub-format)");
                tag = extension[8];
            }
            if (tag == 3) {
                if (bits != 32)
                    throw Exception("Cannot read WAV file (unsupported float format)");
                fSamplesAreFloat = true;
            } else if (tag != 1) {
                throw Exception("Cannot read WAV file (unsupported format tag)");
            }
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: a size of 5
        // advances by 14.
        at += 8 + int64_t(size) + (size & 1);
        // Later chunks are not visited, so a duplicate is reported just when it comes before the
        // other kind has been found.
        if (seenFormat && seenData)
            break;
    }
    if (!seenFormat)
        throw Exception("Invalid WAV file (missing format chunk)");
    if (!seenData)
        throw Exception("Invalid WAV file (missing data chunk)");
    // Frames past what an int offset of the source reaches cannot be read.
    fFrameCount = int32_t(std::min<int64_t>(dataSize, int64_t(INT_MAX) - fDataOffset) / fBlockAlign);
}

} // namespace VemiAudioFiles
