// The in-memory sample: its guard on the way in, its mixes and ranges, and the WAV bytes it writes read back by
// JUCE's own reader.

#include "platform/audio/api/cAudioSample.h"

#include "platform/common/LogUtils.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/alloc/AllocationHook.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <unistd.h>

namespace {

using QIM::cAudioSample;

// Copies the floats of one channel, so the result stays valid after the sample changes or goes
// away.
std::vector<float> channel(const cAudioSample& sample, int c)
{
    return std::vector<float>(sample.getChannelData(c), sample.getChannelData(c) + sample.getFrameCount());
}

TEST(cAudioSample, InterleavedFramesAreStoredChannelByChannel)
{
    // Two frames, (1, 2) and (3, 4): the first value of each goes to channel 0 and the second to
    // channel 1.
    const cAudioSample interleaved({1, 2, 3, 4}, 2, 44100, true);
    EXPECT_EQ(channel(interleaved, 0), (std::vector<float>{1, 3}));
    EXPECT_EQ(channel(interleaved, 1), (std::vector<float>{2, 4}));
    // Without interleaving the values are taken as whole channels, one after the other, as they
    // are stored.
    const cAudioSample planar({1, 2, 3, 4}, 2, 44100, false);
    EXPECT_EQ(channel(planar, 0), (std::vector<float>{1, 2}));
    EXPECT_EQ(channel(planar, 1), (std::vector<float>{3, 4}));
    // A trailing value that makes no whole frame is dropped.
    EXPECT_EQ(cAudioSample({1, 2, 3}, 2, 44100, true).getFrameCount(), 1);
}

TEST(cAudioSample, ChannelTableNamesEachChannelsFloatsAndFollowsCopies)
{
    // The table holds two numbers per channel: the address of its first float and the address just
    // past its last one. Copying it allows a comparison after the sample has been moved from.
    auto table = [](const QIM::cAudioSample& s) {
        return std::vector<uint64_t>(s.getChannelTable(), s.getChannelTable() + 2 * s.getChannelCount());
    };
    // Builds the same pairs from getChannelData and the frame count, so a table left pointing at
    // another sample's floats shows as a difference.
    auto expected = [](const QIM::cAudioSample& s) {
        std::vector<uint64_t> t;
        for (int c = 0; c < s.getChannelCount(); ++c) {
            t.push_back(reinterpret_cast<uintptr_t>(s.getChannelData(c)));
            t.push_back(reinterpret_cast<uintptr_t>(s.getChannelData(c) + s.getFrameCount()));
        }
        return t;
    };
    QIM::cAudioSample stereo({1, 2, 3, 4, 5, 6}, 2, 44100, true);
    EXPECT_EQ(table(stereo), expected(stereo));
    EXPECT_EQ(table(stereo)[1], table(stereo)[2]) << "channels lie one after the other";

    // A copy reads its own floats; a moved sample keeps the floats, and so the table, it had.
    const QIM::cAudioSample copy(stereo);
    EXPECT_EQ(table(copy), expected(copy));
    EXPECT_NE(table(copy), table(stereo));
    // It starts as mono with one frame, so the assignment has to replace the table along with the
    // floats.
    QIM::cAudioSample assigned({0}, 1, 44100, false);
    assigned = stereo;
    EXPECT_EQ(table(assigned), expected(assigned));
    // Taken before the move, because stereo gives up its floats in the next line.
    const std::vector<uint64_t> before = table(stereo);
    const QIM::cAudioSample moved(std::move(stereo));
    EXPECT_EQ(table(moved), before);

    const QIM::cAudioSample empty(std::vector<float>{}, 1, 44100, false);
    // A channel without frames starts and ends at the same address.
    EXPECT_EQ(table(empty)[0], table(empty)[1]);
}

TEST(cAudioSample, ValuesOutsideTheRangeAreRepairedOnTheWayIn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const cAudioSample sample({20, -20, -1e-40f, std::nanf(""), inf, 0.5f}, 1, 48000, false);
    // Finite values are limited to -16 .. 16, while infinities and NaN become 0 instead of a
    // limit. The denormal -1e-40 also becomes 0, and 0.5 passes unchanged.
    EXPECT_EQ(channel(sample, 0), (std::vector<float>{16, -16, 0, 0, 0, 0.5f}));
    // A sample without channels is refused, as its values could not be divided into frames.
    EXPECT_THROW(cAudioSample({1}, 0, 48000, false), std::runtime_error);
}

TEST(cAudioSample, MonoIsTheChannelAverageAndRangesAreChecked)
{
    std::vector<float> values;
    // Channel 0 gets k / 256 for k from 0 to 99 and channel 1 for k from 100 to 199. Fractions of
    // 256 are exact in float, so slices can be compared for equality.
    for (int k = 0; k < 200; ++k)
        values.push_back(float(k) / 256.0f);
    const cAudioSample sample(std::move(values), 2, 44100, false);
    // A count of -1 means everything from the start to the end.
    const std::vector<float> mono = sample.GetMonoData(0, -1);
    ASSERT_EQ(mono.size(), 100u);
    // Frame 7 averages 7 / 256 and 107 / 256, which is 114 / 512.
    EXPECT_FLOAT_EQ(mono[7], (7.0f + 107.0f) / 512.0f);
    // The range is cut from each channel separately and stays planar: frames 10 to 14 of channel
    // 0, then the same frames of channel 1, whose values begin at 110 / 256.
    const std::vector<float> part = sample.GetMultiChannelData(10, 5);
    EXPECT_EQ(part, (std::vector<float>{10 / 256.f, 11 / 256.f, 12 / 256.f, 13 / 256.f, 14 / 256.f, 110 / 256.f,
                                        111 / 256.f, 112 / 256.f, 113 / 256.f, 114 / 256.f}));
    // Starting exactly at the end is allowed and gives nothing; a start of 101 is refused below.
    EXPECT_TRUE(sample.GetMonoData(100, -1).empty());

    struct cRange
    {
        int start, count;
    };
    // The getters guard script input: every one refuses before it reads.
    const std::function<void(int, int)> getters[] = {
        [&](int start, int count) { sample.GetMonoData(start, count); },
        [&](int start, int count) { sample.GetMultiChannelData(start, count); },
        [&](int start, int count) { sample.GetAudioData(false, start, count); },
        [&](int start, int count) { sample.GetAudioData(true, start, count); },
    };
    // 96 + 5 passes the end by one frame. The pairs with INT_MAX would overflow if start and count
    // were added as int, so a check made that way could let them through.
    for (const auto& get : getters)
        for (const cRange r : {cRange{96, 5}, cRange{-1, 2}, cRange{-1, -1}, cRange{101, -1}, cRange{0, 101},
                               cRange{INT_MAX, 1}, cRange{1, INT_MAX}}) {
            try {
                get(r.start, r.count);
                ADD_FAILURE() << r.start << " + " << r.count;
            } catch (const std::runtime_error& e) {
                // The message repeats the arguments as given, so a count of -1 shows as -1 and not
                // as the number of frames it would stand for.
                EXPECT_EQ(std::string(e.what()), "cAudioSample: frames " + std::to_string(r.start) + " + " +
                                                     std::to_string(r.count) + " outside the sample's 100 frames");
            }
        }
}

struct cWavCase
{
    int channels, rate, bits;
    double tolerance; // one step of the depth
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// cWavCase. It makes failures show the format instead of raw bytes.
void PrintTo(const cWavCase& w, std::ostream* os)
{
    *os << w.channels << "ch_" << w.rate << "_" << w.bits << "bit";
}

class cAudioSampleWav : public ::testing::TestWithParam<cWavCase>
{};

// What JUCE's reader makes of the bytes: format and planar values.
struct cReadBack
{
    int frames = 0, channels = 0, rate = 0, bits = 0;
    std::vector<std::vector<float>> values;
};

// The input stream refers to the bytes without copying them, so they must outlive the reader,
// which ends with this function. Bytes that JUCE refuses give a result with all fields 0.
cReadBack readBack(const std::vector<unsigned char>& bytes)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(bytes.data(), bytes.size(), false), true));
    cReadBack out;
    if (!reader)
        return out;
    out.frames = int(reader->lengthInSamples);
    out.channels = int(reader->numChannels);
    out.rate = int(reader->sampleRate);
    out.bits = int(reader->bitsPerSample);
    juce::AudioBuffer<float> buffer(out.channels, out.frames);
    reader->read(&buffer, 0, out.frames, 0, true, true);
    for (int c = 0; c < out.channels; ++c)
        out.values.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + out.frames);
    return out;
}

TEST_P(cAudioSampleWav, WrittenRangeReadsBackWithinOneStep)
{
    const cWavCase& w = GetParam();
    std::vector<float> values;
    // 300 frames per channel, planar. The peak of 0.9 stays below full scale, so no value is
    // clipped at the integer depths.
    for (int k = 0; k < 300 * w.channels; ++k)
        values.push_back(0.9f * std::sin(float(k) * 0.05f));
    const cAudioSample sample(std::vector<float>(values), w.channels, w.rate, false);
    // A range away from the start shows that the offset is applied within each channel: frames 40
    // to 239.
    const cReadBack back = readBack(sample.GetWavData(40, 200, w.bits));
    ASSERT_EQ(back.frames, 200);
    EXPECT_EQ(back.channels, w.channels);
    EXPECT_EQ(back.rate, w.rate);
    EXPECT_EQ(back.bits, w.bits);
    // In the planar source channel c begins at c * 300, so frame 0 of channel 1 in the written
    // range is values[340].
    for (int c = 0; c < w.channels; ++c)
        for (int f = 0; f < 200; ++f)
            ASSERT_NEAR(back.values[size_t(c)][size_t(f)], values[size_t(c * 300 + 40 + f)], w.tolerance);
    // The bytes decode again through the sample's own reader.
    const std::vector<unsigned char> whole = sample.GetWavData(0, -1, w.bits);
    const cAudioSample again(int(whole.size()), whole.data());
    EXPECT_EQ(again.getFrameCount(), 300);
    EXPECT_EQ(again.getChannelCount(), w.channels);
    EXPECT_EQ(again.getSampleRate(), w.rate);
}

// The tolerance is one step of the integer depth, 1 / 2^15 or 1 / 2^23. At 32 bits the values must
// come back exactly, hence 0.
INSTANTIATE_TEST_SUITE_P(Depths, cAudioSampleWav,
                         ::testing::Values(cWavCase{1, 44100, 16, 1.0 / 32768}, cWavCase{2, 48000, 16, 1.0 / 32768},
                                           cWavCase{1, 48000, 24, 1.0 / 8388608}, cWavCase{2, 44100, 24, 1.0 / 8388608},
                                           cWavCase{2, 44100, 32, 0.0}));

// JUCE's own float path through a growing memory stream: the bytes files were always written with.
std::vector<unsigned char> juceWav(const std::vector<std::vector<float>>& channels, int rate, int bits)
{
    juce::WavAudioFormat format;
    // The writer takes ownership of the stream and deletes it, so the raw pointer is good just as
    // long as the writer lives.
    auto* stream = new juce::MemoryOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream, double(rate), unsigned(channels.size()), bits, {}, 0));
    std::vector<const float*> views;
    for (const auto& c : channels)
        views.push_back(c.data());
    // The frame count is taken from the first channel, so there must be at least one channel and
    // all must have the same length.
    writer->writeFromFloatArrays(views.data(), int(views.size()), int(channels[0].size()));
    // Makes the writer put the final sizes into the header while the stream still exists. Its
    // destructor would do so too late for the copy below.
    writer->flush();
    const auto* data = static_cast<const unsigned char*>(stream->getData());
    return std::vector<unsigned char>(data, data + stream->getDataSize());
}

TEST(cAudioSample, WavBytesAreJucesForEveryDepthAndValue)
{
    // Full scale and beyond, rounding ties of the integer scale, the smallest steps, and (through gain) values the
    // guard never lets in: infinities and NaN.
    std::vector<float> values = {0.0f,  -0.0f,      1.0f,         -1.0f,       std::nextafter(1.0f, 0.0f),
                                 1.01f, -1.000001f, 16.0f,        -16.0f,      std::nextafter(-1.0f, 0.0f),
                                 0.5f,  -0.5f,      1.0f / 65536, 1.0f / 256,  0.5f / 8388608,
                                 1e-9f, -1e-9f,     0.3333333f,   -0.6666667f, 0.75f};
    for (int k = 0; k < 9000; ++k) // longer than one chunk of the writer
        values.push_back(1.05f * std::sin(float(k) * 0.013f));
    for (const int channels : {1, 2}) {
        // The whole list is 9020 values: 9020 frames as mono and 4510 as stereo. The short counts
        // cover an empty data chunk and runs of fewer than four frames.
        for (const int frames : {0, 1, 3, int(values.size()) / channels}) {
            cAudioSample sample(std::vector<float>(values.begin(), values.begin() + frames * channels), channels, 44100,
                                false);
            for (const int bits : {8, 16, 24, 32}) {
                std::vector<std::vector<float>> planar;
                // The reference is written from the floats the sample holds, so both writers start
                // from the values after the guard.
                for (int c = 0; c < channels; ++c)
                    planar.push_back(channel(sample, c));
                EXPECT_EQ(sample.GetWavData(0, -1, bits), juceWav(planar, 44100, bits))
                    << channels << " channels, " << frames << " frames, " << bits << " bits";
            }
        }
    }
    // Five frames: four converted together, one alone; an odd byte count at 8 and 24 bits.
    cAudioSample odd(std::vector<float>{0.5f, 0.0f, -0.25f, 0.0f, 0.0f}, 1, 48000, false);
    // The guard works at construction, so gain can still produce such values: 0.5 becomes
    // infinity, 0 times infinity is NaN, and -0.25 becomes minus infinity.
    odd.gain(std::numeric_limits<float>::infinity());
    const std::vector<std::vector<float>> oddPlanar = {channel(odd, 0)};
    // Makes sure that the gain really left the special values in place; otherwise the comparison
    // below would cover ordinary numbers.
    ASSERT_TRUE(std::isnan(oddPlanar[0][1]) && std::isinf(oddPlanar[0][2]));
    for (const int bits : {8, 16, 24})
        EXPECT_EQ(odd.GetWavData(0, -1, bits), juceWav(oddPlanar, 48000, bits)) << bits;
}

TEST(cAudioSample, WavOfARefusedDepthIsEmptyAndARangePastTheEndThrows)
{
    const cAudioSample sample(std::vector<float>(12, 0.25f), 1, 44100, false);
    // An unsupported depth gives an empty result and no exception, unlike a wrong range.
    EXPECT_TRUE(sample.GetWavData(0, -1, 20).empty());
    // A rate decoded from a file whose bytes per second a WAV header cannot hold: refused like a depth.
    const cAudioSample fast(std::vector<float>(12, 0.25f), 2, 400'000'000, false);
    // 400,000,000 frames of 2 channels and 3 bytes make 2,400,000,000 bytes per second, above the
    // largest signed 32-bit number, 2,147,483,647. At 8 bits it is 800,000,000, which fits.
    EXPECT_TRUE(fast.GetWavData(0, -1, 24).empty());
    EXPECT_FALSE(fast.GetWavData(0, -1, 8).empty());
    try {
        // 5 + 8 is 13, one frame past the end.
        sample.GetWavData(5, 8, 24);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cAudioSample: frames 5 + 8 outside the sample's 12 frames");
    }
}

// Appends the low bytes of v in the given byte order: 0x0102 in two bytes becomes 01 02 big-endian
// and 02 01 little-endian. More than four bytes would shift a 32-bit value by its full width,
// which C++ leaves undefined.
void putWord(std::vector<unsigned char>& out, uint32_t v, int bytes, bool bigEndian)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<unsigned char>(v >> (bigEndian ? 8 * (bytes - 1 - k) : 8 * k)));
}

// Appends the characters without the closing zero, as chunk names are not terminated.
void putText(std::vector<unsigned char>& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// 8-bit mono WAV: a fmt chunk, optionally a LIST chunk, and a data chunk claiming claimed bytes that holds data.
std::vector<unsigned char> wavClaiming(uint32_t claimed, const std::vector<unsigned char>& data, bool list)
{
    std::vector<unsigned char> out;
    putText(out, "RIFF");
    // The form states far more than the file holds, so that the data chunk's claim is what the
    // readers have to deal with.
    putWord(out, 0xFFFFFFF0u, 4, false);
    putText(out, "WAVEfmt ");
    putWord(out, 16, 4, false);
    putWord(out, 1, 2, false);    // PCM
    putWord(out, 1, 2, false);    // mono
    putWord(out, 8000, 4, false); // rate
    putWord(out, 8000, 4, false); // bytes per second
    putWord(out, 1, 2, false);    // block align
    putWord(out, 8, 2, false);    // bits
    if (list) {
        putText(out, "LIST");
        // Three bytes are stated although four follow: a chunk of odd length is padded to an even
        // one, and the pad is not part of its size. A walk that forgets this misses the data
        // chunk.
        putWord(out, 3, 4, false);
        out.insert(out.end(), {'a', 'b', 'c', 0}); // odd length, padded
    }
    putText(out, "data");
    // This size is independent of what is appended next, so a file can claim more or less than it
    // holds.
    putWord(out, claimed, 4, false);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 16-bit mono AIFF whose COMM chunk claims claimedFrames, with data after an SSND offset of 4.
std::vector<unsigned char> aiffClaiming(uint32_t claimedFrames, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> out;
    putText(out, "FORM");
    putWord(out, 0x7FFFFFF0u, 4, true);
    putText(out, "AIFFCOMM");
    // 18 bytes: 2 for the channels, 4 for the frames, 2 for the bits and 10 for the rate.
    putWord(out, 18, 4, true);
    putWord(out, 1, 2, true);
    putWord(out, claimedFrames, 4, true);
    putWord(out, 16, 2, true);
    // 44100 as an 80-bit extended number.
    out.insert(out.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    putText(out, "SSND");
    putWord(out, 0x7FFFFFF0u, 4, true);
    // The sound begins this many bytes after the two 4-byte fields. A reader that ignores the
    // offset would take the four zero bytes for two silent frames.
    putWord(out, 4, 4, true); // offset
    putWord(out, 0, 4, true); // block size
    putWord(out, 0, 4, true); // the offset's bytes
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Pages resident now (the decoded floats are written, so they are resident while the sample lives).
long residentBytes()
{
    // On Linux the first two numbers of this file are the total and the resident size in pages,
    // hence the multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    long total = 0, resident = 0;
    statm >> total >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST(cAudioSample, AHeaderClaimingMoreThanTheBytesHoldReadsWhatIsThere)
{
    // WAV holds 8-bit samples unsigned around 128: 0x80 is 0, 0xC0 is 64 / 128 = 0.5, 0x40 is -0.5
    // and 0x00 is -1.
    const std::vector<unsigned char> four = {0x80, 0xC0, 0x40, 0x00};
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        int frames;
        // The values of channel 0. The AIFF case holds five bytes, which are two 16-bit frames,
        // 0x4000 and 0xC000, and one byte that makes no whole frame and is dropped.
        std::vector<float> values;
    } cases[] = {
        // 48 bytes claiming 2^28 frames: 1 GiB of floats once.
        {"48-byte WAV", wavClaiming(1u << 28, four, false), 4, {0.0f, 0.5f, -0.5f, -1.0f}},
        {"WAV with a chunk before its data", wavClaiming(1u << 20, {0x80, 0xC0, 0x40}, true), 3, {0, 0.5f, -0.5f}},
        {"WAV claiming less than it holds", wavClaiming(2, four, false), 2, {0.0f, 0.5f}},
        {"WAV without data", wavClaiming(1u << 20, {}, false), 0, {}},
        {"AIFF", aiffClaiming(1u << 27, {0x40, 0x00, 0xC0, 0x00, 0x7F}), 2, {0.5f, -0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = residentBytes();
        const cAudioSample sample(int(c.bytes.size()), c.bytes.data());
        // Measured while the sample is alive. Floats for the 2^28 frames that the first case
        // claims would go far beyond the 16 MiB allowed here.
        EXPECT_LT(residentBytes() - before, 16L << 20);
        EXPECT_EQ(sample.getFrameCount(), c.frames);
        EXPECT_EQ(channel(sample, 0), c.values);
        // The header-only reader has to apply the same bound, or it would announce a length that
        // decoding does not deliver.
        EXPECT_EQ(QIM::cAudioSampleInfo(int(c.bytes.size()), c.bytes.data()).fLength, c.frames);
    }
    EXPECT_EQ(wavClaiming(1u << 28, four, false).size(), 48u);
}

// An empty chunk, as a writer's padding or a hostile file's filler is.
void putEmptyChunks(std::vector<unsigned char>& out, int count)
{
    // Eight bytes each: a four-letter name and a size of 0, with no body.
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
}

// A 16-bit mono AIFF of frames frames whose SSND length is true: `before` empty chunks between COMM and the sound
// data, or with commLast, the COMM chunk behind the sound data with `before` empty chunks between the two.
std::vector<unsigned char> aiffWithEmptyChunks(uint32_t frames, int before, bool commLast)
{
    const std::vector<unsigned char> whole = aiffClaiming(frames, std::vector<unsigned char>(2 * frames, 0x10));
    // The form header takes 12 bytes, and COMM takes 8 for its name and size plus 18 for its body,
    // so SSND begins at byte 38.
    const size_t comm = 12, ssnd = 12 + 8 + 18;
    std::vector<unsigned char> sound(whole.begin() + std::ptrdiff_t(ssnd), whole.end());
    // Replaces the overstated SSND size with the true one, most significant byte first: two 4-byte
    // fields, the 4 offset bytes and 2 bytes per frame. For 40000 frames that is 80012. Without it
    // a walk could not step over the sound to the chunks behind it.
    for (int i = 0; i < 4; ++i)
        sound[4 + size_t(i)] = static_cast<unsigned char>((12 + 2 * frames) >> (8 * (3 - i)));
    std::vector<unsigned char> out(whole.begin(), whole.begin() + std::ptrdiff_t(comm));
    if (!commLast)
        out.insert(out.end(), whole.begin() + std::ptrdiff_t(comm), whole.begin() + std::ptrdiff_t(ssnd));
    else
        out.insert(out.end(), sound.begin(), sound.end());
    // The empty chunks go between the two parts in either order, so they stand before the sound or
    // after it, depending on commLast.
    putEmptyChunks(out, before);
    if (!commLast)
        out.insert(out.end(), sound.begin(), sound.end());
    else
        out.insert(out.end(), whole.begin() + std::ptrdiff_t(comm), whole.begin() + std::ptrdiff_t(ssnd));
    return out;
}

// The header of bytes read piece by piece through readAudioFileHeader; reads counts the reads.
QIM::cAudioSampleInfo walkedHeader(const std::vector<unsigned char>& bytes, int& reads)
{
    reads = 0;
    // The walk asks for count bytes at an offset and has them copied to its buffer. The ASSERT
    // fails the test when a request reaches past the end, and returns before the copy would read
    // there. It can be used because the lambda returns nothing.
    return QIM::readAudioFileHeader(int64_t(bytes.size()), [&](int64_t at, int64_t count, unsigned char* to) {
        ++reads;
        ASSERT_LE(at + count, int64_t(bytes.size()));
        std::memcpy(to, bytes.data() + at, size_t(count));
    });
}

// The header walk over a file read piece by piece: a COMM chunk behind the sound data (legal in AIFF) is found there,
// every chunk header before the sound data is read (however many, at most one read per 8 bytes of the file), and
// past the sound data at most 256 chunk headers: a walk stopped there is an error, never a header of 0 frames.
TEST(cAudioSample, TheHeaderWalkReadsEveryChunkBeforeTheAudioAndFewAfterIt)
{
    // 40,000 frames: more than the 64 KiB of sound data the walk reads.
    const uint32_t frames = 40000;
    // At 8 bits one byte is one frame, so these are 80000 frames, which is why the table below
    // expects 2 * frames.
    std::vector<unsigned char> wavJunk = wavClaiming(2 * frames, std::vector<unsigned char>(2 * frames, 0x90), false);
    std::vector<unsigned char> junk;
    putEmptyChunks(junk, 5000);
    // Byte 36 is the end of the format chunk, 12 + 8 + 16, so the empty chunks land directly
    // before the data chunk.
    wavJunk.insert(wavJunk.begin() + 36, junk.begin(), junk.end());
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        // The expected frame count. In the second case 255 empty chunks and COMM make exactly the
        // 256 chunks the walk may visit after the sound; the failing table below has one more.
        int frames;
    } readable[] = {
        {"AIFF, COMM behind the sound data", aiffWithEmptyChunks(frames, 0, true), int(frames)},
        {"AIFF, 256 chunks after the sound data, the last COMM", aiffWithEmptyChunks(frames, 255, true), int(frames)},
        {"AIFF, 300 chunks before the sound data", aiffWithEmptyChunks(frames, 300, false), int(frames)},
        {"AIFF, 20000 chunks before the sound data", aiffWithEmptyChunks(frames, 20000, false), int(frames)},
        {"WAV, 5000 chunks before the sound data", wavJunk, int(2 * frames)},
    };
    for (const auto& c : readable) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const QIM::cAudioSampleInfo info = walkedHeader(c.bytes, reads);
        EXPECT_EQ(info.fChannelCount, 1);
        // The first letter of the case name tells the container apart, so a new case must begin
        // with "AIFF" or "WAV".
        EXPECT_EQ(info.fSampleRate, c.name[0] == 'A' ? 44100 : 8000);
        EXPECT_EQ(info.fLength, c.frames);
        // A chunk header is 8 bytes, so this allows one read per possible header and no second
        // pass over them.
        EXPECT_LE(reads, int(c.bytes.size() / 8));
    }

    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* error;
    } cutShort[] = {
        {"AIFF, 257 chunks after the sound data, the last COMM", aiffWithEmptyChunks(frames, 256, true),
         "audio file header: no COMM chunk within 256 chunks after the sound data"},
        {"AIFF, 8 MiB of empty chunks after the sound data",
         [&] {
             std::vector<unsigned char> b = aiffWithEmptyChunks(frames, 0, true);
             // Cuts off the COMM chunk, which stands last here with its 8-byte header and 18-byte
             // body, so there is no format to be found however far the walk goes.
             b.resize(b.size() - (8 + 18));
             // 2^20 chunks of 8 bytes are the 8 MiB in the case name.
             putEmptyChunks(b, 1 << 20);
             return b;
         }(),
         "audio file header: no COMM chunk within 256 chunks after the sound data"},
        {"WAV, a fmt chunk of 70000 bytes",
         [&] {
             std::vector<unsigned char> b = wavClaiming(4, {1, 2, 3, 4}, false);
             // Bytes 16 to 19 hold the size of the format chunk, least significant byte first:
             // 70000 is 0x11170.
             b[16] = 0x70, b[17] = 0x11, b[18] = 0x01; // 70000
             // The body already has 16 bytes, so the rest is filled in behind them. The chunk is
             // as long as it states, and it is refused for its size and not for being cut short.
             b.insert(b.begin() + 36, 70000 - 16, 0);
             return b;
         }(),
         "audio file header: a fmt  chunk of 70000 bytes"},
        {"AIFF, 20000 empty FVER chunks before the sound data",
         [&] {
             std::vector<unsigned char> b = aiffWithEmptyChunks(frames, 20000, false);
             // Renames each empty chunk in place. They begin at byte 38, behind the form header
             // and COMM, and lie 8 bytes apart.
             for (size_t at = 12 + 8 + 18; at < 12 + 8 + 18 + 8 * 20000; at += 8)
                 std::memcpy(b.data() + at, "FVER", 4);
             return b;
         }(),
         "audio file header: more than 16 format, version or size chunks"},
    };
    for (const auto& c : cutShort) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        try {
            const QIM::cAudioSampleInfo info = walkedHeader(c.bytes, reads);
            // A header returned here would be a wrong answer, so its frame count is reported with
            // the failure.
            ADD_FAILURE() << info.fLength << " frames";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The refusal must come early: the 8 MiB file alone holds more than a million chunk
        // headers behind its sound.
        EXPECT_LE(reads, 300);
    }

    // A file of 1 MiB of empty chunks after COMM, never reaching an SSND chunk: every header is read, one each.
    const std::vector<unsigned char> head = aiffClaiming(4, {});
    int reads = 0;
    // Produces the bytes on demand from their offset, so no file of that size has to be built: the
    // head first, then the same eight bytes repeated.
    const auto emptyChunks = [&](int64_t at, int64_t count, unsigned char* to) {
        ++reads;
        for (int64_t i = 0; i < count; ++i)
            to[i] = at + i < 38 ? head[size_t(at + i)] : "JUNK\0\0\0\0"[(at + i - 38) % 8];
    };
    try {
        // Without sound data both an error and a length of no frames are accepted, since this part
        // is about the number of reads.
        EXPECT_LE(QIM::readAudioFileHeader(int64_t(1) << 20, emptyChunks).fLength, 0);
    } catch (const std::runtime_error&) {
    }
    EXPECT_LE(reads, (1 << 20) / 8);
    // 2^20 / 8 is 131072, and behind the first 38 bytes there is room for 131067 headers. The two
    // limits leave space for that many reads and a few for the head, so neither skipping headers
    // nor reading them twice would pass.
    EXPECT_GT(reads, (1 << 20) / 8 - 8);
}

// A chunk of a hand-made file: its body, the size it states (its body's unless given) and its pad byte.
struct cChunk
{
    // Must have exactly four characters, as it is written without padding; that is why "fmt "
    // carries a space.
    const char* id;
    std::vector<unsigned char> body;
    // Wider than the 32-bit field in the file, so that -1 can mean "not given" while 0xFFFFFFFF
    // remains a size a case can state.
    int64_t statedSize = -1;
    bool padded = true;
};

// A file of form "WAVE" (RIFF), "AIFF" or "AIFC" (FORM) holding chunks; its form states formSize (by default the
// true size).
std::vector<unsigned char> formFile(const char* form, const std::vector<cChunk>& chunks, int64_t formSize = -1)
{
    // AIFF and AIFC are FORM files with big-endian numbers, WAVE is a RIFF file with little-endian
    // ones. The first letter decides both.
    const bool big = form[0] == 'A';
    std::vector<unsigned char> out;
    putText(out, big ? "FORM" : "RIFF");
    // A placeholder, since the size is known once all chunks are written. It is filled in at byte
    // 4 at the end.
    putWord(out, 0, 4, big);
    putText(out, form);
    for (const cChunk& c : chunks) {
        putText(out, c.id);
        putWord(out, uint32_t(c.statedSize < 0 ? int64_t(c.body.size()) : c.statedSize), 4, big);
        out.insert(out.end(), c.body.begin(), c.body.end());
        // The pad follows the true length of the body, not the stated size, and is not counted in
        // the latter.
        if (c.padded && c.body.size() % 2 == 1)
            out.push_back(0);
    }
    const std::vector<unsigned char> size = [&] {
        std::vector<unsigned char> word;
        // The form's size leaves out its own name and size field, the first 8 bytes.
        putWord(word, uint32_t(formSize < 0 ? int64_t(out.size()) - 8 : formSize), 4, big);
        return word;
    }();
    std::copy(size.begin(), size.end(), out.begin() + 4);
    return out;
}

// The 16 bytes of a plain format chunk, mono at 8000 Hz. Tag, bits and block align are free, so a
// case can make them contradict each other. The byte rate follows blockAlign: 16000 for two bytes.
std::vector<unsigned char> fmtBody(uint32_t tag, uint32_t bits, uint32_t blockAlign)
{
    std::vector<unsigned char> out;
    putWord(out, tag, 2, false);
    putWord(out, 1, 2, false); // mono
    putWord(out, 8000, 4, false);
    putWord(out, 8000 * blockAlign, 4, false);
    putWord(out, blockAlign, 2, false);
    putWord(out, bits, 2, false);
    return out;
}

// A mono COMM chunk at 44100 Hz; with a compression type, of AIFF-C.
std::vector<unsigned char> commBody(uint32_t frames, uint32_t bits, const char* compression = nullptr)
{
    std::vector<unsigned char> out;
    putWord(out, 1, 2, true);
    putWord(out, frames, 4, true);
    putWord(out, bits, 2, true);
    out.insert(out.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    // The compression type extends the chunk from 18 to 22 bytes, its four letters directly behind
    // the rate.
    if (compression)
        putText(out, compression);
    return out;
}

// Puts the two 4-byte fields of an SSND chunk before the sound. Both are 0, so the sound starts
// directly behind them.
std::vector<unsigned char> ssndBody(const std::vector<unsigned char>& sound)
{
    std::vector<unsigned char> out(8, 0); // offset and block size
    out.insert(out.end(), sound.begin(), sound.end());
    return out;
}

// What the three readers must agree on: a mono file's frames, rate and values, or the error each throws.
struct cAgreedReading
{
    const char* name;
    std::vector<unsigned char> bytes;
    // Their number is also the expected frame count, as the files are mono. It stays empty for a
    // file that is to be refused.
    std::vector<float> values;
    int rate;
    const char* error = nullptr;
};

// Runs the full decoder, the header-only constructor and the piecewise header walk on the same
// bytes. Each must give the same format or throw the same text, so a change to one reader that the
// others do not follow shows up here.
void expectReadersAgree(const cAgreedReading& c)
{
    SCOPED_TRACE(c.name);
    int reads = 0;
    const std::function<void()> readers[] = {
        [&] {
            const cAudioSample sample(int(c.bytes.size()), c.bytes.data());
            EXPECT_EQ(sample.getChannelCount(), 1);
            EXPECT_EQ(sample.getSampleRate(), c.rate);
            EXPECT_EQ(channel(sample, 0), c.values);
        },
        [&] {
            const QIM::cAudioSampleInfo info(int(c.bytes.size()), c.bytes.data());
            EXPECT_EQ(std::vector<int>({info.fLength, info.fChannelCount, info.fSampleRate}),
                      std::vector<int>({int(c.values.size()), 1, c.rate}));
        },
        [&] {
            const QIM::cAudioSampleInfo info = walkedHeader(c.bytes, reads);
            EXPECT_EQ(std::vector<int>({info.fLength, info.fChannelCount, info.fSampleRate}),
                      std::vector<int>({int(c.values.size()), 1, c.rate}));
        },
    };
    for (size_t r = 0; r < std::size(readers); ++r) {
        SCOPED_TRACE(r);
        try {
            readers[r]();
            // Reached when the reader did not throw, which is right just for a case without an
            // error text.
            EXPECT_EQ(c.error, nullptr);
        } catch (const std::runtime_error& e) {
            // EXPECT_STREQ accepts null pointers, so an unexpected exception in a case without an
            // error text is reported as a mismatch.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Four 16-bit frames, a 12-bit one among them: 0.5, -0.5, 0x7FF0 / 2^15, -1.
const std::vector<unsigned char> kFourFrames = {0x00, 0x40, 0x00, 0xC0, 0xF0, 0x7F, 0x00, 0x80};
// The low four bits of each 16-bit value are 0, so the same bytes are also valid 12-bit samples
// left-justified in two bytes, with the same values.
const std::vector<float> kFourValues = {0.5f, -0.5f, 32752.0f / 32768, -1.0f};

// Takes a copy and swaps the bytes of each 16-bit value. A last single byte would stay where it
// is.
std::vector<unsigned char> bigEndian(std::vector<unsigned char> littleEndian)
{
    for (size_t k = 0; k + 1 < littleEndian.size(); k += 2)
        std::swap(littleEndian[k], littleEndian[k + 1]);
    return littleEndian;
}

// Whatever chunks stand around the format and the sound, the readers find them: empty chunks of any name, a format
// after the sound, a whole odd chunk and its pad.
TEST(cAudioSample, ChunksAroundTheFormatAndTheSoundAreWalkedAlikeByEveryReader)
{
    // These pieces are combined in different orders below, so the expected values stay the same
    // and just the walk differs.
    const cChunk fmt{"fmt ", fmtBody(1, 16, 2)}, data{"data", kFourFrames};
    const cChunk comm{"COMM", commBody(4, 16)}, ssnd{"SSND", ssndBody(bigEndian(kFourFrames))};
    const cChunk junk{"JUNK", {}}, list{"LIST", {}}, odd{"odd ", {'a', 'b', 'c'}};
    // RF64: the form's and the data's sizes in the ds64 chunk, here 2 of the 4 frames the file holds.
    std::vector<unsigned char> ds64(28, 0);
    // The data size is the second 8-byte number of the ds64 body. Four bytes are two 16-bit
    // frames.
    ds64[8] = 4;
    // A data size of 0xFFFFFFFF is RF64's sign that the true size stands in the ds64 chunk.
    std::vector<unsigned char> rf64 = formFile("WAVE", {{"ds64", ds64}, fmt, {"data", kFourFrames, 0xFFFFFFFF}});
    std::memcpy(rf64.data(), "RF64", 4);
    // The form size can be filled in once the file has been built. The file is 88 bytes long, so
    // 80 fits into the lowest byte.
    ds64[0] = static_cast<unsigned char>(rf64.size() - 8);
    // The body of ds64 begins at byte 20, behind the 12-byte form header and its own 8-byte chunk
    // header.
    std::copy(ds64.begin(), ds64.end(), rf64.begin() + 20);
    std::vector<cChunk> manyEmpty(3000, junk);
    manyEmpty.push_back(fmt);
    manyEmpty.push_back(data);
    const cAgreedReading cases[] = {
        {"WAV", formFile("WAVE", {fmt, data}), kFourValues, 8000},
        {"WAV, an empty chunk between fmt and data", formFile("WAVE", {fmt, junk, data}), kFourValues, 8000},
        {"WAV, an empty chunk before fmt", formFile("WAVE", {junk, fmt, data}), kFourValues, 8000},
        {"WAV, an empty LIST chunk", formFile("WAVE", {fmt, list, data}), kFourValues, 8000},
        {"WAV, 3000 empty chunks before fmt", formFile("WAVE", manyEmpty), kFourValues, 8000},
        {"WAV, an odd chunk with its pad byte", formFile("WAVE", {fmt, odd, data}), kFourValues, 8000},
        {"WAV, fmt after data", formFile("WAVE", {data, junk, fmt}), kFourValues, 8000},
        {"RF64", rf64, {0.5f, -0.5f}, 8000},
        {"AIFF, an empty chunk between COMM and SSND", formFile("AIFF", {comm, junk, ssnd}), kFourValues, 44100},
        {"AIFF, COMM after SSND", formFile("AIFF", {ssnd, junk, comm}), kFourValues, 44100},
    };
    for (const cAgreedReading& c : cases)
        expectReadersAgree(c);
}

// Sound data a reader would have to guess at is refused by every reader, never read as 0 frames.
TEST(cAudioSample, SoundDataOutOfReachIsAnErrorOfEveryReader)
{
    const cChunk fmt{"fmt ", fmtBody(1, 16, 2)}, data{"data", kFourFrames};
    const char* noData = "audio file header: no data chunk";
    const std::vector<unsigned char> whole = formFile("WAVE", {fmt, data});
    // An odd chunk without its pad shifts the walk by one byte, so the name "data" is no longer
    // found. A form size of 4 + 24 covers the form's name and the format chunk and ends where data
    // begins. One that ends two bytes into the data still gives all four frames. In the file cut
    // at 45 the data header ends at byte 44, so one byte of sound is left: no whole frame, but no
    // error.
    const cAgreedReading cases[] = {
        {"a chunk stating more bytes than the file has",
         formFile("WAVE", {fmt, {"JUNK", {1, 2}, 1000}, data}),
         {},
         8000,
         noData},
        {"a chunk stating 0xFFFFFFFF bytes",
         formFile("WAVE", {fmt, {"JUNK", {1, 2}, 0xFFFFFFFF}, data}),
         {},
         8000,
         noData},
        {"an odd chunk without its pad byte",
         formFile("WAVE", {fmt, {"odd ", {1, 2, 3}, -1, false}, data}),
         {},
         8000,
         noData},
        {"a RIFF size ending before data", formFile("WAVE", {fmt, data}, 4 + 24), {}, 8000, noData},
        {"a file cut between fmt and data",
         std::vector<unsigned char>(whole.begin(), whole.begin() + 36),
         {},
         8000,
         noData},
        {"AIFF cut between COMM and SSND",
         formFile("AIFF", {{"COMM", commBody(4, 16)}}),
         {},
         44100,
         "audio file header: no SSND chunk"},
        // The other side: a RIFF size ending inside the data, and a data chunk holding no whole frame.
        {"a RIFF size ending inside data", formFile("WAVE", {fmt, data}, 4 + 24 + 8 + 2), kFourValues, 8000},
        {"data holding one byte", std::vector<unsigned char>(whole.begin(), whole.begin() + 45), {}, 8000},
    };
    for (const cAgreedReading& c : cases)
        expectReadersAgree(c);
}

// A format chunk cut short holds no format: the file is refused as unknown, the same way on every run.
TEST(cAudioSample, AFormatChunkCutShortIsAnUnknownFormat)
{
    const char* unknown = "juce AudioFormatReader UNKNOWN FORMAT";
    const std::vector<unsigned char> wav = formFile("WAVE", {{"fmt ", fmtBody(1, 16, 2)}, {"data", kFourFrames}});
    const std::vector<unsigned char> aiff =
        formFile("AIFF", {{"COMM", commBody(4, 16)}, {"SSND", ssndBody(bigEndian(kFourFrames))}});
    // Both format bodies begin at byte 20. The WAV cuts keep 7 and 15 of its 16 bytes, the AIFF
    // cuts 6, 10 and 17 of its 18, so a single missing byte is enough for the refusal.
    for (const auto& [bytes, cut] : std::initializer_list<std::pair<const std::vector<unsigned char>*, int>>{
             {&wav, 27}, {&wav, 35}, {&aiff, 26}, {&aiff, 30}, {&aiff, 37}})
        expectReadersAgree({"cut", std::vector<unsigned char>(bytes->begin(), bytes->begin() + cut), {}, 0, unknown});
}

// Sample sizes are read by their containers (left-justified integers, 32- and 64-bit floats); fields that
// contradict each other are refused with their values.
TEST(cAudioSample, SampleFormatsAreReadByTheirContainersOrRefused)
{
    const cChunk data{"data", kFourFrames}, ssnd{"SSND", ssndBody(bigEndian(kFourFrames))};
    const std::vector<unsigned char> fmt16 = fmtBody(1, 16, 2);
    std::vector<unsigned char> doubles;
    for (const float v : kFourValues) {
        // The bits of the double are written as two 32-bit words, the lower one first, which makes
        // one little-endian 64-bit number.
        const uint64_t bits = std::bit_cast<uint64_t>(double(v));
        putWord(doubles, uint32_t(bits), 4, false);
        putWord(doubles, uint32_t(bits >> 32), 4, false);
    }
    // The first argument of fmtBody is the format tag: 1 is PCM, 3 is float and 6 is A-law. The
    // 8-bit "sowt" case shows signed samples, 0x40 as 64 / 128 and 0x80 as -1, whereas an 8-bit
    // WAV is unsigned. The 14-byte format chunk lacks its last field, the bits.
    const cAgreedReading cases[] = {
        {"WAV, 12 bits in 2 bytes", formFile("WAVE", {{"fmt ", fmtBody(1, 12, 2)}, data}), kFourValues, 8000},
        {"WAV, 64-bit floats", formFile("WAVE", {{"fmt ", fmtBody(3, 64, 8)}, {"data", doubles}}), kFourValues, 8000},
        {"AIFF, 12 bits", formFile("AIFF", {{"COMM", commBody(4, 12)}, ssnd}), kFourValues, 44100},
        {"AIFF-C, little-endian",
         formFile("AIFC", {{"COMM", commBody(4, 16, "sowt")}, {"SSND", ssndBody(kFourFrames)}}), kFourValues, 44100},
        {"AIFF-C, little-endian 8 bits, signed as AIFF's are",
         formFile("AIFC", {{"COMM", commBody(4, 8, "sowt")}, {"SSND", ssndBody({0x40, 0xC0, 0x7F, 0x80})}}),
         {0.5f, -0.5f, 127.0f / 128, -1.0f},
         44100},
        {"WAV, 16-bit floats",
         formFile("WAVE", {{"fmt ", fmtBody(3, 16, 2)}, data}),
         {},
         8000,
         "audio file header: 16-bit float samples"},
        {"WAV, 65535 bits",
         formFile("WAVE", {{"fmt ", fmtBody(1, 65535, 2)}, data}),
         {},
         8000,
         "audio file header: 65535-bit integer samples"},
        {"WAV, a 14-byte fmt",
         formFile("WAVE", {{"fmt ", std::vector<unsigned char>(fmt16.begin(), fmt16.end() - 2)}, data}),
         {},
         8000,
         "audio file header: a fmt  chunk of 14 bytes"},
        {"WAV, A-law",
         formFile("WAVE", {{"fmt ", fmtBody(6, 8, 1)}, data}),
         {},
         8000,
         "audio file header: WAV format 6 is neither PCM nor float"},
        {"AIFF, 33 bits",
         formFile("AIFF", {{"COMM", commBody(4, 33)}, ssnd}),
         {},
         44100,
         "audio file header: 33-bit integer samples"},
        {"AIFF, 0 bits",
         formFile("AIFF", {{"COMM", commBody(4, 0)}, ssnd}),
         {},
         44100,
         "audio file header: 0-bit integer samples"},
        {"AIFF, 65535 bits",
         formFile("AIFF", {{"COMM", commBody(4, 65535)}, ssnd}),
         {},
         44100,
         "audio file header: 65535-bit integer samples"},
        {"AIFF-C, mu-law",
         formFile("AIFC", {{"COMM", commBody(4, 16, "ulaw")}, ssnd}),
         {},
         44100,
         "audio file header: AIFF-C compression \"ulaw\" is not read"},
    };
    for (const cAgreedReading& c : cases)
        expectReadersAgree(c);
}

// An AIFF frame count is bounded by the sound data held, as a WAV data size is: a count of 0xFFFFFFFF reads what
// is there, a smaller count only that many.
TEST(cAudioSample, AnAiffFrameCountIsBoundedByTheSoundHeld)
{
    // Eight bytes of sound, which are four 16-bit frames, whatever count the COMM chunk states.
    const cChunk ssnd{"SSND", ssndBody(bigEndian(kFourFrames))};
    const cAgreedReading cases[] = {
        {"0xFFFFFFFF frames", formFile("AIFF", {{"COMM", commBody(0xFFFFFFFF, 16)}, ssnd}), kFourValues, 44100},
        {"2 frames", formFile("AIFF", {{"COMM", commBody(2, 16)}, ssnd}), {0.5f, -0.5f}, 44100},
    };
    for (const cAgreedReading& c : cases)
        expectReadersAgree(c);
}

TEST(cAudioSample, DecodingIntoGivenStorageGivesTheSameSampleInThatMemory)
{
    std::vector<float> planar(2 * 300);
    for (size_t i = 0; i < planar.size(); ++i)
        planar[i] = 0.001f * float(i % 700) - 0.3f;
    // 32 bits, so the floats survive the round trip exactly and the two decoded samples can be
    // compared for equality.
    const std::vector<unsigned char> wav =
        cAudioSample(std::vector<float>(planar), 2, 44100, false).GetWavData(0, -1, 32);
    const cAudioSample fresh(int(wav.size()), wav.data());
    // Larger than needed and holding stale values, as a buffer kept from a longer file is.
    std::vector<float> storage(5000, 7.0f);
    // Remembered before the move. Moving a vector hands over its buffer, so the address stays the
    // same unless the decoder allocates anew.
    const float* memory = storage.data();
    cAudioSample reused(int(wav.size()), wav.data(), std::move(storage));
    ASSERT_EQ(reused.getFrameCount(), 300);
    ASSERT_EQ(reused.getChannelCount(), 2);
    EXPECT_EQ(reused.getChannelData(0), memory);
    // Entry 3 is the end of channel 1, which lies 2 * 300 floats after the start. The end comes
    // from the decoded length and not from the 5000 floats the storage had.
    EXPECT_EQ(reused.getChannelTable()[3], reinterpret_cast<uintptr_t>(memory + 600));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(channel(reused, c), channel(fresh, c)) << c;

    const std::vector<float> released = reused.releaseSamples();
    EXPECT_EQ(released.data(), memory);
    // The returned vector has the size of the decoded sample, so none of the stale values behind
    // it remain part of it.
    EXPECT_EQ(released.size(), 600u);
    // After the release the sample is an empty one that can still be asked for its range.
    EXPECT_EQ(reused.getFrameCount(), 0);
    EXPECT_TRUE(reused.GetMultiChannelData(0, -1).empty());
}

TEST(cAudioSample, BytesNoReaderAcceptsThrow)
{
    const std::string text = "not audio at all, just some words of text";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Decoding and reading just the header must refuse such bytes with the same text.
    for (int constructor = 0; constructor < 2; ++constructor) {
        try {
            if (constructor == 0)
                cAudioSample(int(text.size()), bytes);
            else
                QIM::cAudioSampleInfo(int(text.size()), bytes);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "juce AudioFormatReader UNKNOWN FORMAT");
        }
    }
}

TEST(cAudioSample, EachRepairedValueIsTracedWhenTracing)
{
    // Four of the six are repaired. 0.25 is ordinary and -16 lies exactly on the limit, so neither
    // is traced.
    const std::vector<float> values = {20, 0.25f, -1e-40f, std::nanf(""), -16, -16.5f};
    for (bool tracing : {true, false}) {
        SCOPED_TRACE(tracing);
        QIM::infoTracing(tracing);
        DravelTest::cTraceCapture capture;
        const cAudioSample sample(std::vector<float>(values), 1, 44100, false);
        // The switch is global, so it is turned off before the checks. An ASSERT that ends the
        // test early then cannot leave tracing on for other tests.
        QIM::infoTracing(false);
        const std::vector<std::string> lines = capture.linesContaining("invalid sample data value");
        if (!tracing) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // An ASSERT, because the loop below indexes four lines.
        ASSERT_EQ(lines.size(), 4u);
        // The trace shows each value as it came in, not its replacement. The denormal prints as
        // -0.000000 because six decimals cannot show it.
        const char* ends[] = {"value 20.000000\r\n", "value -0.000000\r\n", "value nan\r\n", "value -16.500000\r\n"};
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NE(lines[k].find("INFO"), std::string::npos) << lines[k];
            EXPECT_TRUE(lines[k].ends_with(ends[k])) << lines[k];
        }
    }
}

TEST(cAudioSample, WavBytesAreReadBySoxi)
{
    std::vector<float> values(1000);
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = 0.5f * std::sin(float(k) * 0.1f);
    const std::vector<unsigned char> bytes = cAudioSample(std::move(values), 1, 44100, false).GetWavData(0, -1, 24);
    const DravelTest::cTempDir folder;
    const std::string path = (folder / "mono.wav").string();
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before soxi opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    auto soxi = [&](const char* option) {
        std::string out;
        // Error output is merged into the result, so a missing soxi or an unreadable file shows
        // its message in the failed comparison.
        FILE* pipe = popen(("soxi " + std::string(option) + " '" + path + "' 2>&1").c_str(), "r");
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            pclose(pipe);
        return out;
    };
    // soxi prints one number per option: -r the rate, -c the channels, -s the samples and -b the
    // bits.
    EXPECT_EQ(soxi("-r"), "44100\n");
    EXPECT_EQ(soxi("-c"), "1\n");
    EXPECT_EQ(soxi("-s"), "1000\n");
    EXPECT_EQ(soxi("-b"), "24\n");
}

TEST(cAudioSample, SumAndDifferenceWorkOverTheCommonLength)
{
    auto ramp = [](int n, float from) {
        std::vector<float> v(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            v[size_t(k)] = from + 0.001f * float(k); // within the -16 .. 16 the guard keeps
        return v;
    };
    const struct
    {
        const char* name;
        // Both lengths count values and not frames, so 2000 values in two channels are 1000
        // frames.
        int aValues, aChannels, bValues, bChannels;
    } cases[] = {
        {"same format", 2000, 2, 2000, 2},          {"shorter second operand", 2000, 2, 777, 1},
        {"longer second operand", 301, 1, 2000, 2}, {"empty second operand", 10, 1, 0, 1},
        {"empty first operand", 0, 2, 10, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> av = ramp(c.aValues, -3.0f), bv = ramp(c.bValues, 2.5f);
        const cAudioSample a(std::vector<float>(av), c.aChannels, 48000, false);
        // The other rate of b has no influence: nothing is resampled, and the result takes frame
        // count, channels and rate from a.
        const cAudioSample b(std::vector<float>(bv), c.bChannels, 22050, false);
        std::vector<float> sum = av, difference = av;
        // The operation runs over the stored planar values and does not match channels. With 2000
        // stereo values and 777 mono ones, just the first 777 values of channel 0 change, and
        // channel 1 stays as it was.
        for (size_t k = 0; k < std::min(av.size(), bv.size()); ++k) {
            sum[k] += bv[k];
            difference[k] -= bv[k];
        }
        cAudioSample added(a);
        added += b;
        const cAudioSample less = QIM::operator-(a, b);
        for (const cAudioSample* result : std::initializer_list<const cAudioSample*>{&added, &less}) {
            EXPECT_EQ(result->getFrameCount(), a.getFrameCount());
            EXPECT_EQ(result->getChannelCount(), c.aChannels);
            EXPECT_EQ(result->getSampleRate(), 48000);
        }
        EXPECT_EQ(added.GetMultiChannelData(0, -1), sum);
        EXPECT_EQ(less.GetMultiChannelData(0, -1), difference);
        EXPECT_EQ(a.GetMultiChannelData(0, -1), av) << "the operands stay as they were";
        // The table of the result must point to its own floats and not to those of the operand it
        // was made from.
        EXPECT_EQ(std::vector<uint64_t>(less.getChannelTable(), less.getChannelTable() + 1)[0],
                  reinterpret_cast<uintptr_t>(less.getChannelData(0)));
    }
    cAudioSample a(ramp(64, -0.3f), 2, 44100, true);
    const cAudioSample silent = a - a;
    EXPECT_EQ(silent.GetMultiChannelData(0, -1), std::vector<float>(64, 0.0f));
    EXPECT_EQ(silent.getChannelCount(), 2);
    // Both operands are the same object here, so each value has to be read before it is
    // overwritten.
    a += a;
    // Doubling a float is exact, so -0.3f + -0.3f equals -0.6f without a tolerance.
    EXPECT_EQ(a.GetMultiChannelData(0, 1)[0], -0.6f);
}

// Integers of a bits-bit sine per channel.
std::vector<std::vector<int>> gridValues(int channels, int frames, int bits)
{
    // Full scale is 2^(bits - 1), 32768 at 16 bits, so the largest value there is about 22938.
    // Each further channel has a higher frequency, which makes swapped channels visible.
    const double full = std::ldexp(1.0, bits - 1);
    std::vector<std::vector<int>> values(size_t(channels), std::vector<int>(size_t(frames), 0));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            values[size_t(c)][size_t(f)] = int(std::lround(0.7 * full * std::sin(double(f) * 0.0627 * (c + 1))));
    return values;
}

// The bytes of a file JUCE's writer of format makes of the integers; empty when it makes no writer. The integers
// go in as they are (left-aligned, as the writers take them), so that a lossless codec must give them back.
std::vector<unsigned char> writtenBy(juce::AudioFormat& format, const std::vector<std::vector<int>>& values, int bits,
                                     int quality = 0)
{
    juce::MemoryBlock block;
    {
        // The writer owns the stream; the stream writes into block, which keeps the bytes once both are gone.
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            new juce::MemoryOutputStream(block, false), 44100, unsigned(values.size()), bits, {}, quality));
        if (!writer)
            return {};
        std::vector<std::vector<int>> aligned = values;
        std::vector<const int*> views;
        for (auto& v : aligned) {
            // Moves the value to the top of the 32 bits: a 16-bit 1 becomes 0x00010000. The shift
            // is done unsigned so that negative values keep their bit pattern.
            for (int& x : v)
                x = int(uint32_t(x) << (32 - bits));
            views.push_back(v.data());
        }
        // JUCE's write expects the list of channel pointers to end with a null pointer.
        views.push_back(nullptr);
        writer->write(views.data(), int(values[0].size()));
    }
    const auto* data = static_cast<const unsigned char*>(block.getData());
    return std::vector<unsigned char>(data, data + block.getSize());
}

TEST(cAudioSample, FilesOfEveryRegisteredFormatDecode)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const struct
    {
        const char* name;
        juce::AudioFormat* format;
        int channels, bits, quality;
        float tolerance;
    } cases[] = {
        {"AIFF 16", &aiff, 2, 16, 0, 0.0f},
        {"AIFF 24 mono", &aiff, 1, 24, 0, 0.0f},
        {"FLAC 16", &flac, 2, 16, 0, 0.0f},
        {"FLAC 24", &flac, 2, 24, 0, 0.0f},
        {"FLAC 24 mono", &flac, 1, 24, 0, 0.0f},
        // Vorbis is lossy: near the source at its best quality.
        {"Ogg", &ogg, 2, 16, 10, 0.02f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto values = gridValues(c.channels, 4410, c.bits);
        const std::vector<unsigned char> bytes = writtenBy(*c.format, values, c.bits, c.quality);
        ASSERT_FALSE(bytes.empty());
        const cAudioSample sample(int(bytes.size()), bytes.data());
        const QIM::cAudioSampleInfo info(int(bytes.size()), bytes.data());
        EXPECT_EQ(info.fLength, 4410);
        EXPECT_EQ(info.fChannelCount, c.channels);
        EXPECT_EQ(info.fSampleRate, 44100);
        ASSERT_EQ(sample.getFrameCount(), 4410);
        ASSERT_EQ(sample.getChannelCount(), c.channels);
        EXPECT_EQ(sample.getSampleRate(), 44100);
        // Scales the decoded floats back to the integers of this depth, the inverse of the full
        // scale in gridValues.
        const double full = std::ldexp(1.0, c.bits - 1);
        double worst = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int f = 0; f < 4410; ++f) {
                const double got = double(sample.getChannelData(ch)[f]) * full;
                const int expected = values[size_t(ch)][size_t(f)];
                // A tolerance of 0 marks the lossless formats, where each value must round to the
                // very integer that was written.
                if (c.tolerance == 0.0f)
                    ASSERT_EQ(std::lround(got), expected) << ch << " " << f;
                // Kept as a fraction of full scale, so one limit works for both depths.
                worst = std::max(worst, std::fabs(got - expected) / full);
            }
        // Lossless: the integers come back within the float conversion's rounding.
        EXPECT_LE(worst, c.tolerance == 0.0f ? 1e-3 / full : double(c.tolerance));
    }
}

// A 44-byte header whose data size can be any number, independent of what follows. At two channels
// and 16 bits a frame is 4 bytes and the byte rate 176400.
std::vector<unsigned char> wavHeader(uint32_t channels, uint32_t bits, uint32_t declaredDataBytes)
{
    std::vector<unsigned char> out;
    putText(out, "RIFF");
    putWord(out, 0xFFFFFFFFu, 4, false);
    putText(out, "WAVEfmt ");
    putWord(out, 16, 4, false);
    putWord(out, 1, 2, false);
    putWord(out, channels, 2, false);
    putWord(out, 44100, 4, false);
    putWord(out, 44100 * channels * bits / 8, 4, false);
    putWord(out, channels * bits / 8, 2, false);
    putWord(out, bits, 2, false);
    putText(out, "data");
    putWord(out, declaredDataBytes, 4, false);
    return out;
}

TEST(cAudioSample, ADataSizeOfFourGigabytesAllocatesOnlyWhatTheBytesHold)
{
    const struct
    {
        uint32_t channels, bits;
        size_t bytesAfterHeader;
        // The whole frames in the bytes after the header: 9 bytes of 4-byte frames give 2 with one
        // byte left over, 7 bytes of 3-byte frames give 2, and 8 bytes of two 32-bit channels give
        // 1.
        int frames;
    } cases[] = {{1, 8, 0, 0}, {2, 16, 0, 0}, {2, 16, 9, 2}, {1, 24, 7, 2}, {2, 32, 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.bits));
        std::vector<unsigned char> bytes = wavHeader(c.channels, c.bits, 0xFFFFFFFFu);
        ASSERT_EQ(bytes.size(), 44u);
        bytes.resize(44 + c.bytesAfterHeader, 0x40);
        DravelTest::cAllocationTally tally;
        {
            // Counts allocations while it lives, so its block covers both readers, and the tally
            // is read after it has ended.
            DravelTest::cScopedAllocationCount counting(tally);
            const cAudioSample sample(int(bytes.size()), bytes.data());
            EXPECT_EQ(sample.getFrameCount(), c.frames);
            EXPECT_EQ(QIM::cAudioSampleInfo(int(bytes.size()), bytes.data()).fLength, c.frames);
        }
        // The largest single allocation must stay below 1 MiB. Storage for the size the header
        // states would be thousands of times that.
        EXPECT_LT(tally.fLargestAllocation.load(), 1L << 20);
    }
}

// Both byte constructors refuse the bytes with the channel text.
void expectChannelRefusal(const std::vector<unsigned char>& bytes)
{
    for (int constructor = 0; constructor < 2; ++constructor) {
        try {
            if (constructor == 0)
                cAudioSample(int(bytes.size()), bytes.data());
            else
                QIM::cAudioSampleInfo(int(bytes.size()), bytes.data());
            ADD_FAILURE() << constructor;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot read audio file (more than two channels)");
        }
    }
}

TEST(cAudioSample, FilesOfMoreThanTwoChannelsAreRefused)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    for (juce::AudioFormat* format : std::initializer_list<juce::AudioFormat*>{&wav, &aiff, &flac})
        for (int channels : {3, 6}) {
            SCOPED_TRACE(format->getFormatName().toStdString() + " " + std::to_string(channels));
            const std::vector<unsigned char> bytes = writtenBy(*format, gridValues(channels, 100, 16), 16);
            // Without this check a format that makes no writer would give empty bytes, and the
            // refusal would then fail for another reason than the channels.
            ASSERT_FALSE(bytes.empty());
            expectChannelRefusal(bytes);
        }
}

// An extensible format chunk (PCM sub-format, no channel mask), optionally behind an ordinary stereo one.
std::vector<unsigned char> extensibleWav(uint32_t channels, bool stereoChunkFirst)
{
    std::vector<unsigned char> out;
    putText(out, "RIFF");
    putWord(out, 0xFFFFFFFFu, 4, false);
    putText(out, "WAVE");
    if (stereoChunkFirst) {
        const std::vector<unsigned char> stereo = wavHeader(2, 16, 0);
        // Bytes 12 to 35 of the plain header are its complete format chunk, 8 bytes of name and
        // size and 16 of body.
        out.insert(out.end(), stereo.begin() + 12, stereo.begin() + 36);
    }
    putText(out, "fmt ");
    // The 16 bytes of a plain format chunk, 2 for the size of the extension and the 22 bytes of
    // the extension itself.
    putWord(out, 40, 4, false);
    putWord(out, 0xFFFE, 2, false);
    putWord(out, channels, 2, false);
    putWord(out, 44100, 4, false);
    putWord(out, 44100 * channels * 2, 4, false);
    putWord(out, channels * 2, 2, false);
    putWord(out, 16, 2, false);
    putWord(out, 22, 2, false);
    putWord(out, 16, 2, false);
    putWord(out, 0, 4, false);
    for (const unsigned char b :
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        out.push_back(b);
    putText(out, "data");
    // Four 16-bit frames of silence for any number of channels, which is the count expected of the
    // stereo file below.
    putWord(out, channels * 2 * 4, 4, false);
    out.resize(out.size() + channels * 2 * 4, 0);
    return out;
}

// JUCE's WAV reader builds a channel layout from such a header before any reader reaches us; past 128 channels
// that layout leaves its enum's range.
TEST(cAudioSample, ExtensibleWavOfManyChannelsIsRefusedBeforeJuceReadsIt)
{
    // 65535 is the most the 16-bit channel field can state. In the last case an ordinary stereo
    // chunk comes first, so a check that stops at the first format chunk would let the 200
    // channels through.
    for (const auto& [channels, stereoFirst] :
         std::initializer_list<std::pair<uint32_t, bool>>{{3, false}, {200, false}, {65535, false}, {200, true}}) {
        SCOPED_TRACE(std::to_string(channels) + (stereoFirst ? " behind a stereo chunk" : ""));
        const std::vector<unsigned char> bytes = extensibleWav(channels, stereoFirst);
        expectChannelRefusal(bytes);
    }
    // The walk still lets an extensible stereo file through.
    const std::vector<unsigned char> stereo = extensibleWav(2, false);
    EXPECT_EQ(cAudioSample(int(stereo.size()), stereo.data()).getFrameCount(), 4);
}

} // namespace
