// The sampler's WAV reader on hand-assembled headers (one row per defect), its conversions, and the values of
// files written by JUCE compared with JUCE's own reader.

#include "platform/audio/KDShared/WAVReader.h"

#include "tests/support/TraceCapture.h"
#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/wav/MemoryByteReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace {

using tWavBytes = std::vector<unsigned char>;

// Writes the low `bytes` bytes of v, lowest first, as RIFF stores numbers: 44100 (0xAC44) in 4
// bytes gives 44 AC 00 00. Higher bits are dropped, so a 2-byte field keeps only the low 16.
// `bytes` must not exceed 4, since shifting a 32-bit value by 32 or more is undefined.
void wavPut(tWavBytes& out, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// A chunk is a 4-character id, a 4-byte size and the payload. `declared` replaces the size field
// alone, so a row can state a size that the payload does not have; any negative value means the
// true size. The id must have at least four characters.
tWavBytes wavChunk(const char* id, const tWavBytes& payload, int64_t declared = -1)
{
    tWavBytes out(id, id + 4);
    // The parameter is 64 bits wide so that 0x80000000 and 0xFFFFFFFF arrive as positive numbers
    // and are written as given, instead of being mistaken for the -1 default.
    wavPut(out, uint32_t(declared < 0 ? int64_t(payload.size()) : declared), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the size: a 3-byte payload
    // declares 3 but takes 8 + 3 + 1 = 12 bytes.
    if (payload.size() % 2 == 1)
        out.push_back(0);
    return out;
}

// The 16-byte basic format payload. Nothing is checked for consistency: align is taken as given
// and not derived from channels and bits, which lets the defect rows contradict themselves. The
// byte rate is computed in unsigned arithmetic, so it wraps for a rate such as uint32_t(-44100).
tWavBytes wavFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t align, uint32_t bits)
{
    tWavBytes out;
    wavPut(out, tag, 2);
    wavPut(out, channels, 2);
    wavPut(out, rate, 4);
    wavPut(out, rate * align, 4);
    wavPut(out, align, 2);
    wavPut(out, bits, 2);
    return out;
}

// The last 15 of the sub-format GUID's 16 bytes; wavExtensible puts the first byte in front of
// them.
const tWavBytes kWavGuidTail = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A 40-byte extensible format chunk's payload with the sub-format's first byte.
tWavBytes wavExtensible(uint32_t subFormat, uint32_t channels, uint32_t align, uint32_t bits,
                        uint32_t extensionSize = 22, tWavBytes guidTail = kWavGuidTail)
{
    // The parts add up to 40 bytes: 16 from wavFormat, 2 + 2 + 4 here, then 1 + 15 for the GUID.
    // The rate is fixed at 48000, which the extensible rows expect back.
    tWavBytes out = wavFormat(0xFFFE, channels, 48000, align, bits);
    // The true value is 22, the bytes that follow this field: 2 + 4 + 16. Passing another value
    // changes only this field, and the payload stays 40 bytes long.
    wavPut(out, extensionSize, 2);
    wavPut(out, bits, 2);
    wavPut(out, 3, 4); // channel mask
    out.push_back(static_cast<unsigned char>(subFormat));
    out.insert(out.end(), guidTail.begin(), guidTail.end());
    return out;
}

// "RIFF", the size (by default the true one), "WAVE" and the chunks.
tWavBytes wavFile(const std::vector<tWavBytes>& chunks, int64_t riffSize = -1)
{
    tWavBytes body;
    for (const tWavBytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    tWavBytes out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" and the chunks but not its own 8-byte head. With 400 bytes of
    // 16-bit stereo data that is 4 + 24 + 408 = 436, in a file of 444 bytes.
    wavPut(out, uint32_t(riffSize < 0 ? int64_t(body.size()) + 4 : riffSize), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The plain file that other cases start from. Its samples begin at offset 44 (12 for the RIFF
// head, 24 for the format chunk, 8 for the data chunk's head) and a frame takes 4 bytes.
tWavBytes wavPcm16Stereo(const tWavBytes& data)
{
    return wavFile({wavChunk("fmt ", wavFormat(1, 2, 44100, 4, 16)), wavChunk("data", data)});
}

struct cWavRead
{
    // dataOffset is where the first sample read landed in the source, taken from the byte reader
    // and not from the WAV reader.
    int frames = 0, channels = 0, bits = 0, dataOffset = -1;
    double rate = 0;
    bool isFloat = false;
    std::vector<float> floats;
    std::vector<int> ints;
};

// Everything a reader over bytes tells, both reads over all frames.
cWavRead wavRead(const tWavBytes& bytes)
{
    DravelTest::cMemoryByteReader source(bytes.data(), bytes.size());
    VemiAudioFiles::WAVReader reader(source);
    cWavRead out;
    out.frames = reader.getFrameCount();
    out.channels = reader.getChannelCount();
    out.bits = reader.getBitResolution();
    out.rate = reader.getSampleRate();
    out.isFloat = reader.areSamplesFloat();
    // Both buffers are sized from what the reader itself reports, so a wrong frame or channel
    // count also shows up as a wrong number of values.
    const size_t values = size_t(out.frames) * size_t(out.channels);
    out.floats.resize(values);
    out.ints.resize(values);
    // Drops the header reads from the source's record, so that firstOffset() below tells where the
    // samples begin. It must come after the constructor and before the first sample read.
    source.forget();
    reader.readInterleavedFloatAudio(0, out.frames, out.floats.data());
    out.dataOffset = source.firstOffset();
    reader.readInterleavedIntAudio(0, out.frames, out.ints.data());
    return out;
}

// Only constructs the reader, so a defect has to be reported by the constructor to be seen here.
// Exceptions of other types, such as the source's std::out_of_range, are not caught and fail the
// calling test.
std::string wavError(const tWavBytes& bytes)
{
    DravelTest::cMemoryByteReader source(bytes.data(), bytes.size());
    try {
        VemiAudioFiles::WAVReader reader(source);
    } catch (const VemiAudioFiles::Exception& e) {
        return e.what();
    }
    // Equal to none of the expected texts, so a defect that goes unnoticed fails its row with a
    // readable message.
    return "(accepted)";
}

TEST(WAVReader, HeadersAreWalkedToTheirFormatAndData)
{
    const tWavBytes data400(400, 0);
    const tWavBytes canonical = wavPcm16Stereo(data400);
    // Checks the helpers themselves before the rows rely on their offsets: 12 + 24 + 8 + 400.
    ASSERT_EQ(canonical.size(), 444u);
    const struct
    {
        const char* name;
        tWavBytes bytes;
        // The expected offsets are the sum of everything before the samples. In the LIST row that
        // is 12 for the RIFF head, 24 for the format chunk, 18 for LIST, 12 for the odd chunk with
        // its pad byte and 8 for the data head, 74 in all. A walk that missed the pad byte would
        // look for the data chunk one byte early. Partial frames are dropped: 7 bytes at 4 per
        // frame give 1 frame.
        int frames, channels, bits, dataOffset;
        double rate;
        bool isFloat;
    } cases[] = {
        {"canonical", canonical, 100, 2, 16, 44, 44100, false},
        {"LIST and an odd chunk with its pad byte",
         wavFile({wavChunk("fmt ", wavFormat(1, 1, 22050, 2, 16)), wavChunk("LIST", tWavBytes(10, 'x')),
                  wavChunk("odd ", tWavBytes(3, 'y')), wavChunk("data", tWavBytes(8, 0))}),
         4, 1, 16, 12 + 24 + 18 + 12 + 8, 22050, false},
        {"data before fmt",
         wavFile({wavChunk("data", tWavBytes(12, 0)), wavChunk("fmt ", wavFormat(1, 2, 8000, 6, 24))}), 2, 2, 24, 20,
         8000, false},
        {"extensible float",
         wavFile({wavChunk("fmt ", wavExtensible(3, 2, 8, 32)), wavChunk("data", tWavBytes(16, 0))}), 2, 2, 32,
         20 + 40 + 8, 48000, true},
        {"extensible integer", wavFile({wavChunk("fmt ", wavExtensible(1, 1, 3, 24)), wavChunk("data", {1, 2, 3})}), 1,
         1, 24, 68, 48000, false},
        {"a longer fmt chunk, 20-bit samples in 3 bytes",
         wavFile({wavChunk("fmt ",
                           [] {
                               // Two extra bytes make the payload 18 long, which moves the samples
                               // from 44 to 46. The bit count is reported as the stated 20, while
                               // the frame count follows the 3-byte block align: 7 / 3 gives 2.
                               tWavBytes f = wavFormat(1, 1, 96000, 3, 20);
                               f.insert(f.end(), {0, 0});
                               return f;
                           }()),
                  wavChunk("data", tWavBytes(7, 0))}),
         2, 1, 20, 46, 96000, false},
        // Nothing after both chunks is looked at, not even a broken chunk.
        {"garbage after both chunks",
         [&] {
             tWavBytes b = wavPcm16Stereo(tWavBytes(4, 0));
             // Four 0xFF bytes are a chunk size of -1 when read as signed, which would be an
             // invalid size if the walk got this far. They are appended after wavFile has computed
             // the RIFF size, so that size does not include them.
             b.insert(b.end(), {'b', 'a', 'd', '!', 0xFF, 0xFF, 0xFF, 0xFF});
             return b;
         }(),
         1, 2, 16, 44, 44100, false},
        {"a data size that is no whole frame", wavPcm16Stereo(tWavBytes(7, 0)), 1, 2, 16, 44, 44100, false},
        {"empty data", wavPcm16Stereo({}), 0, 2, 16, -1, 44100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cWavRead r = wavRead(c.bytes);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.isFloat, c.isFloat);
        // Compares where the samples were really fetched from. For empty data the expected value
        // is -1, as no sample read takes place.
        EXPECT_EQ(r.dataOffset, c.dataOffset);
    }
}

// The rows are built so that the named defect is the one that gets reported. Since the walk stops
// once it has both chunks, the duplicate rows put the second copy before the other kind: data,
// data, fmt and fmt, fmt, data. The row with -1 channels has a block align of 0xFFFE, which is -2
// as signed 16 bits and so agrees with -1 channels of 2 bytes; the 16 KiB row likewise has a
// matching align, 4096 * 4, so only its size is at fault.
TEST(WAVReader, EachDefectHasItsText)
{
    const tWavBytes fmt = wavChunk("fmt ", wavFormat(1, 2, 44100, 4, 16));
    const tWavBytes data = wavChunk("data", tWavBytes(4, 0));
    // Overwrites the two tags at offsets 0 and 8 and leaves the RIFF size between them alone. The
    // file is taken by value, so the caller's bytes stay as they were.
    auto withHead = [](tWavBytes b, const char* riff, const char* wave) {
        std::memcpy(b.data(), riff, 4);
        std::memcpy(b.data() + 8, wave, 4);
        return b;
    };
    tWavBytes badGuid = kWavGuidTail;
    // One flipped bit in the GUID's last byte. The row using it keeps sub-format 1, which is
    // accepted with the regular tail, so the rejection can only come from the tail.
    badGuid[14] ^= 1;
    const struct
    {
        const char* name;
        tWavBytes bytes;
        const char* text;
    } cases[] = {
        {"RIFX", withHead(wavFile({fmt, data}), "RIFX", "WAVE"), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"AVI ", withHead(wavFile({fmt, data}), "RIFF", "AVI "), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"RIFF size 3", wavFile({fmt, data}, 3), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"RIFF size -1", wavFile({fmt, data}, 0xFFFFFFFF), "Invalid WAV file (not valid RIFF WAVE format)"},
        {"RIFF size 4", wavFile({fmt, data}, 4), "Invalid WAV file (missing format chunk)"},
        {"negative chunk size", wavFile({fmt, wavChunk("LIST", {}, 0x80000000)}),
         "Invalid WAV file (encountered an invalid chunk size)"},
        {"two data chunks", wavFile({data, data, fmt}), "Invalid WAV file (found more than one data chunk)"},
        {"two fmt chunks", wavFile({fmt, fmt, data}), "Invalid WAV file (found more than one format chunk)"},
        {"fmt of 14 bytes", wavFile({wavChunk("fmt ", tWavBytes(14, 1)), data}),
         "Invalid WAV file (format chunk too small)"},
        {"extensible fmt of 18 bytes",
         wavFile({wavChunk("fmt ",
                           [] {
                               // The tag promises an extension, and the size field says 22, but
                               // the payload ends after 18 bytes. The same length is accepted for
                               // tag 1, so the minimum length depends on the tag.
                               tWavBytes f = wavFormat(0xFFFE, 2, 44100, 4, 16);
                               f.insert(f.end(), {22, 0});
                               return f;
                           }()),
                  data}),
         "Invalid WAV file (format chunk too small)"},
        {"extension size 20", wavFile({wavChunk("fmt ", wavExtensible(1, 2, 4, 16, 20)), data}),
         "Invalid WAV file (format chunk too small)"},
        {"0 bits", wavFile({wavChunk("fmt ", wavFormat(1, 2, 44100, 0, 0)), data}),
         "Invalid WAV file (unsupported bit resolution)"},
        {"33 bits", wavFile({wavChunk("fmt ", wavFormat(1, 1, 44100, 5, 33)), data}),
         "Invalid WAV file (unsupported bit resolution)"},
        {"block align 3 for two 16-bit channels", wavFile({wavChunk("fmt ", wavFormat(1, 2, 44100, 3, 16)), data}),
         "Invalid WAV file (invalid block align)"},
        {"a sub-format that is no standard GUID",
         wavFile({wavChunk("fmt ", wavExtensible(1, 2, 4, 16, 22, badGuid)), data}),
         "Cannot read WAV file (unsupported waveex sub-format)"},
        {"16-bit float", wavFile({wavChunk("fmt ", wavFormat(3, 2, 44100, 4, 16)), data}),
         "Cannot read WAV file (unsupported float format)"},
        {"extensible 24-bit float", wavFile({wavChunk("fmt ", wavExtensible(3, 1, 3, 24)), data}),
         "Cannot read WAV file (unsupported float format)"},
        {"ADPCM", wavFile({wavChunk("fmt ", wavFormat(2, 2, 44100, 4, 16)), data}),
         "Cannot read WAV file (unsupported format tag)"},
        {"extensible of tag 2", wavFile({wavChunk("fmt ", wavExtensible(2, 2, 4, 16)), data}),
         "Cannot read WAV file (unsupported format tag)"},
        {"no fmt", wavFile({data}), "Invalid WAV file (missing format chunk)"},
        {"no data", wavFile({fmt, wavChunk("LIST", {1, 2})}), "Invalid WAV file (missing data chunk)"},
        // A data chunk beyond the RIFF size is never reached.
        {"data past the RIFF end", wavFile({fmt, data}, 4 + 24), "Invalid WAV file (missing data chunk)"},
        // The walk's end in 64 bits: a chunk this size ends it; wrapped, it would come back into the file.
        {"chunk size 0x7FFFFFFF", wavFile({fmt, wavChunk("LIST", {}, 0x7FFFFFFF), data}, 0x7FFFFFFF),
         "Invalid WAV file (missing data chunk)"},
        {"no channels", wavFile({wavChunk("fmt ", wavFormat(1, 0, 44100, 0, 16)), data}),
         "Invalid WAV file (invalid block align)"},
        {"-1 channels", wavFile({wavChunk("fmt ", wavFormat(1, 0xFFFF, 44100, 0xFFFE, 16)), data}),
         "Invalid WAV file (invalid block align)"},
        {"frames of 16 KiB", wavFile({wavChunk("fmt ", wavFormat(1, 4096, 44100, 16384, 32)), data}),
         "Invalid WAV file (invalid block align)"},
        {"rate 0", wavFile({wavChunk("fmt ", wavFormat(1, 2, 0, 4, 16)), data}),
         "Invalid WAV file (invalid sample rate)"},
        {"rate -44100", wavFile({wavChunk("fmt ", wavFormat(1, 2, uint32_t(-44100), 4, 16)), data}),
         "Invalid WAV file (invalid sample rate)"},
    };
    // Has to exist before the rows run, as the check after the loop looks at what they traced.
    DravelTest::cTraceCapture trace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wavError(c.bytes), c.text);
    }
    EXPECT_TRUE(trace.linesContaining("WAV").empty()) << "these throws write no trace";
}

TEST(WAVReader, TheSourcesOwnFailuresPassThrough)
{
    // Cut short inside a header, and data declared beyond the bytes: the reads fail in the source.
    const tWavBytes whole = wavPcm16Stereo(tWavBytes(400, 0));
    // The cuts fall in different places: no bytes at all, inside the 12-byte RIFF head, inside the
    // format payload (20 to 35) and inside the data chunk's head (36 to 43).
    for (size_t cut : {size_t(0), size_t(11), size_t(30), size_t(40)}) {
        const tWavBytes part(whole.begin(), whole.begin() + long(cut));
        DravelTest::cMemoryByteReader source(part.data(), part.size());
        // The braces matter: with parentheses the statement would declare a new variable named
        // source instead of building a reader over the existing one.
        EXPECT_THROW(VemiAudioFiles::WAVReader{source}, std::out_of_range) << cut;
    }
    // The header still declares 400 bytes of data, but only 100 - 44 = 56 are there, which is 14
    // frames. Construction succeeds and reports the declared 100 frames, so the shortage appears
    // only when samples are read.
    const tWavBytes part(whole.begin(), whole.begin() + 100);
    DravelTest::cMemoryByteReader source(part.data(), part.size());
    VemiAudioFiles::WAVReader reader(source);
    ASSERT_EQ(reader.getFrameCount(), 100);
    std::vector<float> out(200);
    EXPECT_THROW(reader.readInterleavedFloatAudio(0, 100, out.data()), std::out_of_range);
    // Exactly the frames that are present, ending at byte 100. It also shows that the reader can
    // still be used after a failed read.
    EXPECT_NO_THROW(reader.readInterleavedFloatAudio(0, 14, out.data()));
    // A count of zero or less must return without touching the output, which is why a null pointer
    // is passed.
    reader.readInterleavedFloatAudio(3, 0, nullptr);
    reader.readInterleavedIntAudio(3, -5, nullptr);
}

// Integer samples keep their own width as ints and are divided by 2^(bits - 1) as floats, so the
// lowest value is exactly -1 and the highest stays just under 1. For 8 bits, 128 is subtracted
// first: 0xFF gives 127 and 127/128. Float samples pass unchanged as floats; as ints they are
// multiplied by 2^23, rounded and clamped. 300 * 8388608 is about 2.5 billion, beyond INT32_MAX,
// so it clamps, and NaN becomes 0.
TEST(WAVReader, SamplesConvertByWidth)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Copies the floats in the machine's own byte order, which matches the file's only on a
    // little-endian host.
    auto floats = [](std::vector<float> values) {
        tWavBytes out(values.size() * 4);
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    const struct
    {
        const char* name;
        tWavBytes fmt, data;
        std::vector<int> ints;
        // In the float row, -0.6 / 8388608 tells rounding from truncation: scaled it is -0.6,
        // which must become -1 and not 0. 1.0 becomes 8388608, one more than a 24-bit integer can
        // hold, so the clamping is to the 32-bit range.
        std::vector<float> floats;
    } cases[] = {
        {"8-bit unsigned",
         wavFormat(1, 1, 8000, 1, 8),
         {0x80, 0xFF, 0x00, 0x7F},
         {0, 127, -128, -1},
         {0.0f, 127.0f / 128, -1.0f, -1.0f / 128}},
        {"16-bit",
         wavFormat(1, 1, 8000, 2, 16),
         {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF},
         {-32768, 32767, -1},
         {-1.0f, 32767.0f / 32768, -1.0f / 32768}},
        {"24-bit, sign from the top byte",
         wavFormat(1, 1, 8000, 3, 24),
         {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 1, 0, 0},
         {-8388608, 8388607, 1},
         {-1.0f, 8388607.0f / 8388608, 1.0f / 8388608}},
        {"32-bit", wavFormat(1, 1, 8000, 4, 32), {0, 0, 0, 0x80, 0, 0, 0, 0x40}, {INT32_MIN, 1 << 30}, {-1.0f, 0.5f}},
        {"float on the 24-bit scale",
         wavFormat(3, 1, 8000, 4, 32),
         floats({1.0f, -1.0f, 0.5f, 1e-9f, -0.6f / 8388608, 300.0f, -300.0f, inf, std::nanf("")}),
         {8388608, -8388608, 4194304, 0, -1, INT32_MAX, INT32_MIN, INT32_MAX, 0},
         {1.0f, -1.0f, 0.5f, 1e-9f, -0.6f / 8388608, 300.0f, -300.0f, inf, std::nanf("")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cWavRead r = wavRead(wavFile({wavChunk("fmt ", c.fmt), wavChunk("data", c.data)}));
        EXPECT_EQ(r.ints, c.ints);
        // Stops here on a length mismatch, as the loop below indexes both vectors.
        ASSERT_EQ(r.floats.size(), c.floats.size());
        // The comparison is exact, without a tolerance. NaN is unequal to itself, so it needs the
        // separate test.
        for (size_t k = 0; k < c.floats.size(); ++k)
            EXPECT_TRUE(r.floats[k] == c.floats[k] || (std::isnan(r.floats[k]) && std::isnan(c.floats[k]))) << k;
    }
}

// A file written by JUCE's WAV writer: frames of a sweep with noise, full scale reached on both sides.
tWavBytes wavByJuce(int channels, int bits, bool asFloat, int frames)
{
    std::vector<std::vector<float>> values(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    // A seed made from the format gives each combination its own noise and the same file on every
    // run. Beyond the first two frames the values stay within 0.8 + 0.19 = 0.99, so only those two
    // reach full scale.
    juce::Random random(bits * 10 + channels);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            values[size_t(c)][size_t(f)] =
                f < 2 ? (f == 0 ? 1.0f : -1.0f)
                      : 0.8f * std::sin(float(f) * (0.01f + 0.003f * float(c))) + 0.19f * (random.nextFloat() * 2 - 1);
    // The sample type follows from `bits` alone, as this format writes 32 bits as float. asFloat
    // only adds the metadata, so callers must pass it in agreement with bits.
    juce::WavAudioFormat format;
    juce::StringPairArray metadata;
    if (asFloat)
        metadata.set(juce::WavAudioFormat::riffInfoSoftware, "test"); // a LIST chunk in the way
    // The writer takes ownership of the stream and deletes it with itself, so this raw pointer is
    // good only while the writer lives.
    auto* stream = new juce::MemoryOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream, 44100, unsigned(channels), bits, metadata, 0));
    std::vector<const float*> views;
    for (const auto& v : values)
        views.push_back(v.data());
    writer->writeFromFloatArrays(views.data(), channels, frames);
    // Brings the header's sizes up to date with the samples written. Without it the bytes copied
    // below could still carry the sizes from before the write.
    writer->flush();
    const auto* data = static_cast<const unsigned char*>(stream->getData());
    // The copy is made before the writer, and the stream with it, is destroyed at the end of the
    // function.
    return tWavBytes(data, data + stream->getDataSize());
}

// Fixed seed, so the bytes are the same on every run. Random bytes cover the whole 32-bit range,
// which values that came from floats would not do.
tWavBytes wavNoise(size_t size)
{
    juce::Random random(7);
    tWavBytes out(size);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random.nextInt(256));
    // Full scale on both sides in the first two values.
    const unsigned char extremes[8] = {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F};
    // As little-endian 32-bit values these are INT32_MIN and INT32_MAX. The minimum keeps the copy
    // inside a buffer shorter than 8 bytes.
    std::memcpy(out.data(), extremes, std::min<size_t>(size, 8));
    return out;
}

TEST(WAVReader, FilesWrittenByJuceReadAsJuceReadsThem)
{
    for (int channels : {1, 2})
        for (int bits : {8, 16, 24, 32, -32}) {
            // A negative bit count stands for float samples: -32 is 32-bit float, 32 is 32-bit
            // integer.
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(bits) + " bits");
            // Frames enough for several steps of the 8 KiB buffer.
            // JUCE's writer makes floats of 32 bits: 32-bit integers are assembled here.
            const tWavBytes bytes =
                bits == 32
                    ? wavFile({wavChunk("fmt ", wavFormat(1, uint32_t(channels), 44100, 4 * uint32_t(channels), 32)),
                               wavChunk("data", wavNoise(size_t(5000 * 4 * channels)))})
                    : wavByJuce(channels, std::abs(bits), bits < 0, 5000);
            juce::WavAudioFormat format;
            // The input stream does not copy the bytes (the `false`), so `bytes` must outlive the
            // oracle. The reader owns the stream, and the `true` has it deleted if no reader can
            // be made.
            std::unique_ptr<juce::AudioFormatReader> oracle(
                format.createReaderFor(new juce::MemoryInputStream(bytes.data(), bytes.size(), false), true));
            ASSERT_TRUE(oracle);
            // Makes sure that the file is of the kind the row means to test, before any values are
            // compared.
            ASSERT_EQ(oracle->usesFloatingPointData, bits < 0);
            juce::AudioBuffer<float> expected(channels, 5000);
            oracle->read(&expected, 0, 5000, 0, true, true);

            DravelTest::cMemoryByteReader source(bytes.data(), bytes.size());
            VemiAudioFiles::WAVReader reader(source);
            ASSERT_EQ(reader.getFrameCount(), 5000);
            EXPECT_EQ(reader.getChannelCount(), channels);
            EXPECT_EQ(reader.areSamplesFloat(), bits < 0);
            // Both outputs are allocated before counting starts, so that the tally holds only what
            // the reads allocate.
            std::vector<float> got(size_t(5000 * channels));
            std::vector<int> ints(got.size());
            // In pieces that start and end inside the buffer's steps; reading allocates nothing.
            DravelTest::cAllocationTally tally;
            {
                DravelTest::cScopedAllocationCount counting(tally);
                // The pieces start at 0, 1237, 2474, 3711 and 4948, and the last has 52 frames. A
                // piece of 32-bit stereo is 1237 * 8 = 9896 bytes, more than the 8192 allowed in
                // one read, so it has to be split. Float and int reads alternate over the same
                // frames, which shows that neither depends on where the other stopped.
                for (int start = 0; start < 5000; start += 1237) {
                    const int count = std::min(1237, 5000 - start);
                    reader.readInterleavedFloatAudio(start, count, got.data() + start * channels);
                    reader.readInterleavedIntAudio(start, count, ints.data() + start * channels);
                }
            }
            EXPECT_EQ(tally.fAllocations.load(), 0);
            // The source recorded the size of its reads; none may exceed 8 KiB, however many
            // frames were asked for.
            EXPECT_LE(source.largestRead(), 8192);
            // Full scale of the int output: 2^23 for float files, otherwise 2^(bits - 1), such as
            // 32768 for 16 bits. The ints are checked against the floats already matched with
            // JUCE. For float files the rule is floor(x * scale + 0.5), so halves round up; for
            // integer files, scaling the int back must give the same float exactly, which works
            // because the scale is a power of two.
            const double scale = bits < 0 ? 8388608.0 : std::ldexp(1.0, std::abs(bits) - 1);
            for (int f = 0; f < 5000; ++f)
                for (int c = 0; c < channels; ++c) {
                    const size_t k = size_t(f * channels + c);
                    // Exact equality with JUCE's value. A failed ASSERT leaves the whole test, so
                    // one mismatch is reported instead of thousands, and the remaining formats are
                    // not run.
                    ASSERT_EQ(got[k], expected.getSample(c, f)) << f << " " << c;
                    if (bits < 0)
                        ASSERT_EQ(ints[k], int64_t(std::floor(double(got[k]) * scale + 0.5))) << f << " " << c;
                    else
                        ASSERT_EQ(float(ints[k]) * float(1.0 / scale), got[k]) << f << " " << c;
                }
        }
}

} // namespace
