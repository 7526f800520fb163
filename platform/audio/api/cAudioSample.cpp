#include "platform/audio/api/cAudioSample.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QIM {

namespace {

// Beyond this many values a header names no sample this program holds: refused before anything is allocated.
constexpr int64_t kMaxValues = int64_t(1) << 28;

uint32_t word(const unsigned char* at, bool bigEndian)
{
    return bigEndian ? uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]
                     : uint32_t(at[3]) << 24 | uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | at[0];
}

uint32_t halfWord(const unsigned char* at, bool bigEndian)
{
    return bigEndian ? uint32_t(at[0]) << 8 | at[1] : uint32_t(at[1]) << 8 | at[0];
}

bool isWavHead(int size, const unsigned char* bytes)
{
    return size >= 12 && (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, "RF64", 4) == 0) &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

bool isAiffHead(int size, const unsigned char* bytes)
{
    return size >= 12 && std::memcmp(bytes, "FORM", 4) == 0 &&
           (std::memcmp(bytes + 8, "AIFF", 4) == 0 || std::memcmp(bytes + 8, "AIFC", 4) == 0);
}

// The integer part of an 80-bit extended number, as AIFF states its rate; beyond the int range its bound.
int64_t extendedInteger(const unsigned char* at)
{
    const int exponent = ((at[0] & 0x7F) << 8 | at[1]) - 16383;
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | at[i];
    const int64_t magnitude = exponent < 0 ? 0 : exponent > 30 ? INT_MAX : int64_t(mantissa >> (63 - exponent));
    return (at[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// A format, version or size chunk longer than this is no header a writer makes.
constexpr int64_t kHeaderChunkBytes = 64 * 1024;

// Past the sound data the walk looks only for a format chunk that follows it: real files have a handful of chunks
// there, and a file of millions of empty ones would cost a read each for nothing.
constexpr int kMaxChunksPastAudio = 256;

// A file has one format chunk and at most one version or size chunk; more of them would each cost the walk a read.
constexpr int kMaxKeptChunks = 16;

enum class eSampleCoding
{
    kSigned,
    kUnsigned, // WAV's 8-bit samples
    kFloat,
};

// What the chunk walk makes of a WAV or AIFF file: the format its samples are decoded by and where they lie. The one
// reading of such files behind the header walk and both byte readers, so that they give one answer.
struct cSoundLayout
{
    // Without a whole format chunk the file is left to the other formats' readers.
    bool fFormatFound = false;
    int64_t fChannels = 0;
    int64_t fRate = 0; // as stated: WAV's as a signed word, AIFF's integer part held to the int range
    int fSampleBytes = 0;
    eSampleCoding fCoding = eSampleCoding::kSigned;
    bool fBigEndian = false;
    int64_t fSoundStart = 0;
    int64_t fFrames = 0; // the whole frames the file holds, at most those its header claims
};

std::runtime_error headerError(const std::string& what)
{
    return std::runtime_error("audio file header: " + what);
}

// The chunks of a WAV or AIFF file a reader needs. A format chunk after the sound data counts: AIFF allows it.
struct cChunkWalk
{
    bool fHasFormat = false;
    std::vector<unsigned char> fFormat; // the last whole format chunk's body
    int64_t fSoundAt = -1;              // the sound chunk's header
    int64_t fSoundLength = 0;
    int64_t fDs64DataLength = -1;
};

// Every chunk header before the sound data within the file and the form's stated size is read (one read per 8
// bytes at most, besides those of the chunks kept), past it at most kMaxChunksPastAudio.
cChunkWalk walkChunks(const unsigned char (&head)[12], int64_t fileSize, const tAudioFileReadAt& readAt, bool aiff)
{
    const bool rf64 = !aiff && std::memcmp(head, "RF64", 4) == 0;
    // RF64 states the form's size in its ds64 chunk.
    int64_t formEnd = rf64 ? INT64_MAX : 8 + int64_t(word(head + 4, aiff));
    const char* const format = aiff ? "COMM" : "fmt ";
    const char* const alsoKept = aiff ? "FVER" : "ds64";
    cChunkWalk walk;
    int kept = 0;
    for (int64_t at = 12, pastAudio = 0; at + 8 <= std::min(fileSize, formEnd);) {
        if (walk.fSoundAt >= 0 && pastAudio++ == kMaxChunksPastAudio)
            QIM_THROW(headerError("no " + std::string(format) + " chunk within " + std::to_string(kMaxChunksPastAudio) +
                                  " chunks after the sound data"));
        unsigned char chunk[8];
        readAt(at, 8, chunk);
        const int64_t length = word(chunk + 4, aiff);
        const int64_t next = at + 8 + length + (length & 1);
        const bool isFormat = std::memcmp(chunk, format, 4) == 0;
        if (walk.fSoundAt < 0 && std::memcmp(chunk, aiff ? "SSND" : "data", 4) == 0) {
            walk.fSoundAt = at;
            walk.fSoundLength = length;
            if (walk.fHasFormat)
                break;
            at = next;
            continue;
        }
        // Behind the sound data only the format is wanted.
        if (!isFormat && (walk.fSoundAt >= 0 || std::memcmp(chunk, alsoKept, 4) != 0)) {
            at = next;
            continue;
        }
        if (length > kHeaderChunkBytes)
            QIM_THROW(headerError("a " + std::string(reinterpret_cast<char*>(chunk), 4) + " chunk of " +
                                  std::to_string(length) + " bytes"));
        if (++kept > kMaxKeptChunks)
            QIM_THROW(headerError("more than " + std::to_string(kMaxKeptChunks) + " format, version or size chunks"));
        const bool sizes = rf64 && at == 12 && !isFormat;
        if (isFormat || sizes) {
            // A file cut inside it holds no format to read.
            if (at + 8 + length > fileSize)
                break;
            std::vector<unsigned char> body(size_t(length), 0);
            if (length > 0)
                readAt(at + 8, length, body.data());
            if (isFormat) {
                walk.fHasFormat = true;
                walk.fFormat = std::move(body);
                if (walk.fSoundAt >= 0)
                    break;
            } else if (length >= 28) {
                formEnd = 8 + int64_t(std::min<uint64_t>(uint64_t(word(body.data(), false)) |
                                                             uint64_t(word(body.data() + 4, false)) << 32,
                                                         uint64_t(INT64_MAX) - 8));
                walk.fDs64DataLength = int64_t(uint64_t(word(body.data() + 8, false)) |
                                               uint64_t(word(body.data() + 12, false) & 0x7FFFFFFF) << 32);
            }
        }
        at = next;
    }
    return walk;
}

// The WAV sub-format GUIDs of PCM (1) and float (3) data end in these bytes.
constexpr unsigned char kWavGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool isOggVorbisTag(uint32_t tag)
{
    return (tag >= 0x674F && tag <= 0x6751) || (tag >= 0x676F && tag <= 0x6771);
}

// Integer samples are left-justified in whole bytes, float samples are 32 or 64 bits; other sizes are refused.
void setSampleSize(cSoundLayout& layout, uint32_t bits)
{
    if (layout.fCoding == eSampleCoding::kFloat) {
        if (bits != 32 && bits != 64)
            QIM_THROW(headerError(std::to_string(bits) + "-bit float samples"));
        layout.fSampleBytes = int(bits / 8);
        return;
    }
    if (bits < 1 || bits > 32)
        QIM_THROW(headerError(std::to_string(bits) + "-bit integer samples"));
    layout.fSampleBytes = int((bits + 7) / 8);
}

// The fields of a fmt chunk; false for an Ogg Vorbis stream in WAV clothing, which the Ogg reader takes.
bool readWavFormat(cSoundLayout& layout, const std::vector<unsigned char>& f)
{
    if (f.size() < 16)
        QIM_THROW(headerError("a fmt  chunk of " + std::to_string(f.size()) + " bytes"));
    uint32_t tag = halfWord(f.data(), false);
    if (isOggVorbisTag(tag))
        return false;
    if (tag == 0xFFFE) {
        if (f.size() < 40)
            QIM_THROW(headerError("an extensible fmt  chunk of " + std::to_string(f.size()) + " bytes"));
        tag = std::memcmp(f.data() + 26, kWavGuidTail, sizeof kWavGuidTail) == 0 ? halfWord(f.data() + 24, false)
                                                                                 : 0xFFFE;
    }
    if (tag != 1 && tag != 3)
        QIM_THROW(headerError("WAV format " + std::to_string(tag) + " is neither PCM nor float"));
    layout.fChannels = halfWord(f.data() + 2, false);
    layout.fRate = int32_t(word(f.data() + 4, false));
    layout.fCoding = tag == 3 ? eSampleCoding::kFloat : eSampleCoding::kSigned;
    setSampleSize(layout, halfWord(f.data() + 14, false));
    if (layout.fSampleBytes == 1 && tag == 1)
        layout.fCoding = eSampleCoding::kUnsigned;
    return true;
}

// The fields of a COMM chunk; its frame count.
int64_t readAiffFormat(cSoundLayout& layout, const std::vector<unsigned char>& f, bool aifc)
{
    if (f.size() < 18)
        QIM_THROW(headerError("a COMM chunk of " + std::to_string(f.size()) + " bytes"));
    layout.fChannels = halfWord(f.data(), true);
    layout.fRate = extendedInteger(f.data() + 8);
    layout.fBigEndian = true;
    if (aifc && f.size() >= 22) {
        const std::string compression(reinterpret_cast<const char*>(f.data() + 18), 4);
        if (compression == "sowt")
            layout.fBigEndian = false;
        else if (compression == "fl32" || compression == "FL32" || compression == "fl64" || compression == "FL64")
            layout.fCoding = eSampleCoding::kFloat;
        else if (compression != "NONE" && compression != "twos")
            QIM_THROW(headerError("AIFF-C compression \"" + compression + "\" is not read"));
    }
    // Float compressions name their own size; writers fill the sample size field as they like.
    const bool doubles = layout.fCoding == eSampleCoding::kFloat && f[20] == '6';
    setSampleSize(layout, layout.fCoding == eSampleCoding::kFloat ? (doubles ? 64 : 32) : halfWord(f.data() + 6, true));
    return word(f.data() + 2, true);
}

// The layout of a WAV or AIFF file whose first 12 bytes are head, throwing "audio file header: ..." for a file no
// reader should take: a format that contradicts itself, sound data out of reach.
cSoundLayout soundLayout(const unsigned char (&head)[12], int64_t fileSize, const tAudioFileReadAt& readAt)
{
    const bool aiff = isAiffHead(int(sizeof head), head);
    const cChunkWalk walk = walkChunks(head, fileSize, readAt, aiff);
    cSoundLayout layout;
    if (!walk.fHasFormat)
        return layout;
    int64_t claimedFrames = INT64_MAX;
    if (aiff)
        claimedFrames = readAiffFormat(layout, walk.fFormat, std::memcmp(head + 8, "AIFC", 4) == 0);
    else if (!readWavFormat(layout, walk.fFormat))
        return layout;
    layout.fFormatFound = true;
    if (walk.fSoundAt < 0)
        QIM_THROW(headerError(std::string("no ") + (aiff ? "SSND" : "data") + " chunk"));
    int64_t length = walk.fSoundLength;
    layout.fSoundStart = walk.fSoundAt + 8;
    if (aiff) {
        // The offset and block size fields, then the offset's bytes.
        unsigned char fields[8] = {};
        if (walk.fSoundAt + 16 <= fileSize)
            readAt(walk.fSoundAt + 8, 8, fields);
        const int64_t offset = word(fields, true);
        layout.fSoundStart = std::min(walk.fSoundAt + 16 + offset, fileSize);
        length -= 8 + offset;
    } else if (length == 0xFFFFFFFF && walk.fDs64DataLength >= 0) {
        length = walk.fDs64DataLength;
    }
    const int64_t held = std::max<int64_t>(std::min(length, fileSize - layout.fSoundStart), 0);
    const int64_t frameBytes = layout.fChannels * layout.fSampleBytes;
    layout.fFrames = frameBytes > 0 ? std::min(held / frameBytes, claimedFrames) : 0;
    return layout;
}

// Refuses a layout no sample is made of.
void checkDecodable(const cSoundLayout& layout)
{
    if (layout.fChannels > 2)
        QIM_THROW(std::runtime_error("Cannot read audio file (more than two channels)"));
    if (layout.fChannels < 1)
        QIM_THROW(headerError("0 channels"));
    if (layout.fRate < 1)
        QIM_THROW(headerError("a rate of " + std::to_string(layout.fRate) + " Hz"));
}

// The layout of WAV or AIFF bytes a sample can be made of; none for other bytes, which the other readers take.
std::optional<cSoundLayout> byteLayout(int size, const unsigned char* bytes)
{
    if (!isWavHead(size, bytes) && !isAiffHead(size, bytes))
        return std::nullopt;
    unsigned char head[12];
    std::memcpy(head, bytes, sizeof head);
    const cSoundLayout layout = soundLayout(head, size, [bytes](int64_t at, int64_t count, unsigned char* to) {
        std::memcpy(to, bytes + at, size_t(count));
    });
    if (!layout.fFormatFound)
        return std::nullopt;
    checkDecodable(layout);
    return layout;
}

// A reader of the formats other than WAV and AIFF (which the chunk walk reads), as the format manager tries them.
std::unique_ptr<juce::AudioFormatReader> otherFormatReader(int size, const unsigned char* bytes)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    auto stream = std::make_unique<juce::MemoryInputStream>(bytes, size_t(std::max(size, 0)), false);
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < manager.getNumKnownFormats() && !reader; ++i) {
        juce::AudioFormat* const format = manager.getKnownFormat(i);
        if (dynamic_cast<juce::WavAudioFormat*>(format) != nullptr ||
            dynamic_cast<juce::AiffAudioFormat*>(format) != nullptr)
            continue;
        stream->setPosition(0);
        reader.reset(format->createReaderFor(stream.get(), false));
    }
    if (!reader)
        QIM_THROW(std::runtime_error("juce AudioFormatReader UNKNOWN FORMAT"));
    stream.release(); // the reader owns it now
    // Everything downstream (the mono mix, the WAV bytes) is made for one or two channels.
    if (reader->numChannels > 2)
        QIM_THROW(std::runtime_error("Cannot read audio file (more than two channels)"));
    return reader;
}

cAudioSampleInfo otherFormatInfo(int size, const unsigned char* bytes)
{
    const std::unique_ptr<juce::AudioFormatReader> reader = otherFormatReader(size, bytes);
    return cAudioSampleInfo(int(std::clamp<juce::int64>(reader->lengthInSamples, 0, INT_MAX)), int(reader->numChannels),
                            int(reader->sampleRate));
}

// Integer samples as JUCE's readers give them (left-aligned in 32 bits, scaled by 2^-31), so files decode to the
// values they always did.
template <int kBytes, bool kBigEndian> float intSample(const unsigned char* at)
{
    uint32_t v = 0;
    for (int k = 0; k < kBytes; ++k)
        v |= uint32_t(at[kBigEndian ? k : kBytes - 1 - k]) << (24 - 8 * k);
    return float(int32_t(v)) * (1.0f / 2147483648.0f);
}

float unsignedSample(const unsigned char* at)
{
    return float(int32_t(uint32_t(at[0] ^ 0x80) << 24)) * (1.0f / 2147483648.0f);
}

template <bool kBigEndian> float floatSample(const unsigned char* at)
{
    return std::bit_cast<float>(word(at, kBigEndian));
}

template <bool kBigEndian> float doubleSample(const unsigned char* at)
{
    const uint64_t high = word(at + (kBigEndian ? 0 : 4), kBigEndian),
                   low = word(at + (kBigEndian ? 4 : 0), kBigEndian);
    const double d = std::bit_cast<double>(high << 32 | low);
    // Beyond the float range the guard sees an infinity, which a plain conversion need not give.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return std::fabs(d) > double(FLT_MAX) ? (d > 0 ? kInfinity : -kInfinity) : float(d);
}

// One or two channels of kStep-byte samples (the decodable counts), every step known to the compiler.
template <float (*kSample)(const unsigned char*), int kStep>
void decodeWith(const unsigned char* sound, int64_t frames, int channels, float* planar)
{
    float* const second = planar + frames;
    if (channels == 1) {
        for (int64_t f = 0; f < frames; ++f)
            planar[f] = kSample(sound + f * kStep);
        return;
    }
    for (int64_t f = 0; f < frames; ++f) {
        planar[f] = kSample(sound + f * 2 * kStep);
        second[f] = kSample(sound + f * 2 * kStep + kStep);
    }
}

// frames frames of the layout's sound, from the sound's first byte, into planar floats.
void decodeSound(const cSoundLayout& layout, const unsigned char* sound, int64_t frames, float* planar)
{
    using tDecode = void (*)(const unsigned char*, int64_t, int, float*);
    const bool big = layout.fBigEndian;
    tDecode decode = big ? decodeWith<intSample<4, true>, 4> : decodeWith<intSample<4, false>, 4>;
    if (layout.fCoding == eSampleCoding::kUnsigned)
        decode = decodeWith<unsignedSample, 1>;
    else if (layout.fCoding == eSampleCoding::kFloat && layout.fSampleBytes == 4)
        decode = big ? decodeWith<floatSample<true>, 4> : decodeWith<floatSample<false>, 4>;
    else if (layout.fCoding == eSampleCoding::kFloat)
        decode = big ? decodeWith<doubleSample<true>, 8> : decodeWith<doubleSample<false>, 8>;
    else if (layout.fSampleBytes == 1)
        decode = decodeWith<intSample<1, false>, 1>;
    else if (layout.fSampleBytes == 2)
        decode = big ? decodeWith<intSample<2, true>, 2> : decodeWith<intSample<2, false>, 2>;
    else if (layout.fSampleBytes == 3)
        decode = big ? decodeWith<intSample<3, true>, 3> : decodeWith<intSample<3, false>, 3>;
    decode(sound, frames, int(layout.fChannels), planar);
}

float guarded(float v)
{
    float stored = v;
    if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < FLT_MIN))
        stored = 0.0f;
    stored = std::clamp(stored, -16.0f, 16.0f);
    if ((stored != v || std::isnan(v)) && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
        trace(INFO, "invalid sample data value %f", double(v));
    return stored;
}

// Decoded audio is nearly always clean: a branch-free pass over it finds that, and only audio holding a value to
// mend takes the per-value path with its INFO lines.
void guardAll(std::vector<float>& values)
{
    int bad = 0;
    for (const float v : values) {
        const float a = std::fabs(v);
        bad |= int(!(a <= 16.0f)) | int(a < FLT_MIN && a != 0.0f);
    }
    if (bad)
        for (float& v : values)
            v = guarded(v);
}

// A juce output stream over a byte vector the caller sized: the writer's bytes land in the vector that is returned,
// without a growing block reallocated on the way and copied at the end. The writer seeks back for its header.
class cByteVectorOutputStream : public juce::OutputStream
{
public:
    explicit cByteVectorOutputStream(std::vector<unsigned char>& bytes) : fBytes(bytes) {}

    void flush() override {}
    bool setPosition(juce::int64 position) override
    {
        if (position < 0 || position > juce::int64(fBytes.size()))
            return false;
        fPosition = size_t(position);
        return true;
    }
    juce::int64 getPosition() override { return juce::int64(fPosition); }
    bool write(const void* data, size_t count) override
    {
        const auto* from = static_cast<const unsigned char*>(data);
        const size_t over = std::min(count, fBytes.size() - fPosition);
        std::copy_n(from, over, fBytes.begin() + std::ptrdiff_t(fPosition));
        fBytes.insert(fBytes.end(), from + over, from + count);
        fPosition += count;
        return true;
    }

private:
    std::vector<unsigned char>& fBytes;
    size_t fPosition = 0;
};

// The integers juce's writer makes of floats for its integer formats (full scale clipped, the rest rounded half to
// even as its double trick rounds, NaN as 0), so the bytes are the same; without branches or undefined conversions.
constexpr double kRounder = 6755399441055744.0; // 1.5 x 2^52: adding it leaves no fraction

int floatToInt(float sample)
{
    const double s = sample;
    const double inside = s == s ? std::min(std::max(s, -1.0), 1.0) : 0.0;
    const int v = int((double(INT_MAX) * inside + kRounder) - kRounder);
    return s <= -1.0 ? INT_MIN : v;
}

#if defined(__SSE2__)
// Two of floatToInt's results in the low half, with the same double operations.
__m128i twoFloatsToInts(__m128d s)
{
    // maxpd gives -1 for NaN, which the order mask then makes 0.
    const __m128d inside =
        _mm_and_pd(_mm_min_pd(_mm_max_pd(s, _mm_set1_pd(-1.0)), _mm_set1_pd(1.0)), _mm_cmpord_pd(s, s));
    const __m128d rounded = _mm_sub_pd(
        _mm_add_pd(_mm_mul_pd(inside, _mm_set1_pd(double(INT_MAX))), _mm_set1_pd(kRounder)), _mm_set1_pd(kRounder));
    return _mm_cvttpd_epi32(rounded);
}
#endif

void floatsToInts(int* to, const float* from, int count)
{
    int k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= count; k += 4) {
        const __m128 f = _mm_loadu_ps(from + k);
        const __m128i v =
            _mm_unpacklo_epi64(twoFloatsToInts(_mm_cvtps_pd(f)), twoFloatsToInts(_mm_cvtps_pd(_mm_movehl_ps(f, f))));
        const __m128i low = _mm_castps_si128(_mm_cmple_ps(f, _mm_set1_ps(-1.0f)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                         _mm_or_si128(_mm_andnot_si128(low, v), _mm_and_si128(low, _mm_set1_epi32(INT_MIN))));
    }
#endif
    for (; k < count; ++k)
        to[k] = floatToInt(from[k]);
}

} // namespace

cAudioSampleInfo::cAudioSampleInfo(int size, const unsigned char* bytes)
{
    const std::optional<cSoundLayout> layout = byteLayout(size, bytes);
    if (!layout) {
        *this = otherFormatInfo(size, bytes);
        return;
    }
    fLength = int(std::min<int64_t>(layout->fFrames, INT_MAX));
    fChannelCount = int(layout->fChannels);
    fSampleRate = int(layout->fRate);
}

cAudioSampleInfo readAudioFileHeader(int64_t fileSize, const tAudioFileReadAt& readAt)
{
    fileSize = std::max<int64_t>(fileSize, 0);
    unsigned char head[12] = {};
    if (fileSize >= 12)
        readAt(0, 12, head);
    if (isAiffHead(int(sizeof head), head) || isWavHead(int(sizeof head), head)) {
        const cSoundLayout layout = soundLayout(head, fileSize, readAt);
        // The decoders refuse rates and channel counts like these without a word for the caller's message.
        if (layout.fFormatFound && (layout.fChannels < 1 || layout.fChannels > 2 || layout.fRate < 1))
            return cAudioSampleInfo(0, int(layout.fChannels), int(std::clamp<int64_t>(layout.fRate, INT_MIN, INT_MAX)));
        if (layout.fFormatFound)
            return cAudioSampleInfo(int(std::min<int64_t>(layout.fFrames, INT_MAX)), int(layout.fChannels),
                                    int(layout.fRate));
    }
    std::vector<unsigned char> bytes(size_t(std::min(fileSize, kHeaderChunkBytes)));
    if (!bytes.empty())
        readAt(0, int64_t(bytes.size()), bytes.data());
    return otherFormatInfo(int(bytes.size()), bytes.data());
}

cAudioSample::cAudioSample(const cAudioSampleInfo& info)
    : cAudioSample(std::vector<float>(size_t(std::max(info.fLength, 0)) * size_t(std::max(info.fChannelCount, 1))),
                   std::max(info.fChannelCount, 1), info.fSampleRate, false)
{}

cAudioSample::cAudioSample(int size, const unsigned char* bytes) : cAudioSample(size, bytes, {}) {}

cAudioSample::cAudioSample(int size, const unsigned char* bytes, std::vector<float>&& storage)
    : fSamples(std::move(storage))
{
    const std::optional<cSoundLayout> layout = byteLayout(size, bytes);
    std::unique_ptr<juce::AudioFormatReader> reader = layout ? nullptr : otherFormatReader(size, bytes);
    const int64_t frames = layout ? layout->fFrames : int64_t(reader->lengthInSamples);
    const int channels = layout ? int(layout->fChannels) : int(reader->numChannels);
    if (channels < 1 || frames < 0 || frames * channels > kMaxValues)
        QIM_THROW(std::runtime_error("cAudioSample: " + std::to_string(frames) + " frames of " +
                                     std::to_string(channels) + " channels is no sample"));
    fFrameCount = int(frames);
    fChannelCount = channels;
    fSampleRate = layout ? int(layout->fRate) : int(reader->sampleRate);
    fSamples.assign(size_t(frames) * size_t(channels), 0.0f);
    if (layout) {
        decodeSound(*layout, bytes + layout->fSoundStart, frames, fSamples.data());
    } else {
        std::vector<float*> views(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            views[size_t(c)] = fSamples.data() + size_t(c) * size_t(frames);
        reader->read(views.data(), channels, 0, fFrameCount);
    }
    guardAll(fSamples);
    fillChannelTable();
}

std::vector<float> cAudioSample::releaseSamples()
{
    fFrameCount = 0;
    std::vector<float> samples = std::move(fSamples);
    fSamples.clear();
    fillChannelTable();
    return samples;
}

cAudioSample::cAudioSample(std::vector<float>&& data, int channels, int sampleRate, bool interleaved)
{
    if (channels < 1)
        QIM_THROW(std::runtime_error("cAudioSample: " + std::to_string(channels) + " channels is no sample"));
    if (int64_t(data.size()) / channels > INT_MAX)
        QIM_THROW(std::runtime_error("cAudioSample: too many frames"));
    fChannelCount = channels;
    fSampleRate = sampleRate;
    fFrameCount = int(data.size() / size_t(channels));
    const size_t frames = size_t(fFrameCount);
    if (interleaved && channels > 1) {
        fSamples.resize(frames * size_t(channels));
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < size_t(channels); ++c)
                fSamples[c * frames + f] = guarded(data[f * size_t(channels) + c]);
    } else {
        fSamples = std::move(data);
        fSamples.resize(frames * size_t(channels));
        guardAll(fSamples);
    }
    fillChannelTable();
}

cAudioSample::cAudioSample(const cAudioSample& other)
    : fSamples(other.fSamples), fFrameCount(other.fFrameCount), fChannelCount(other.fChannelCount),
      fSampleRate(other.fSampleRate)
{
    fillChannelTable();
}

cAudioSample& cAudioSample::operator=(const cAudioSample& other)
{
    if (this != &other) {
        fSamples = other.fSamples;
        fFrameCount = other.fFrameCount;
        fChannelCount = other.fChannelCount;
        fSampleRate = other.fSampleRate;
        fillChannelTable();
    }
    return *this;
}

void cAudioSample::fillChannelTable()
{
    fChannelTable.resize(size_t(fChannelCount) * 2);
    for (size_t c = 0; c < size_t(fChannelCount); ++c) {
        fChannelTable[2 * c] = reinterpret_cast<uintptr_t>(getChannelData(int(c)));
        fChannelTable[2 * c + 1] = reinterpret_cast<uintptr_t>(getChannelData(int(c)) + fFrameCount);
    }
}

int cAudioSample::checkedRange(int start, int count) const
{
    const int64_t frames = count < 0 ? int64_t(fFrameCount) - start : int64_t(count);
    if (start < 0 || frames < 0 || int64_t(start) + frames > fFrameCount)
        QIM_THROW(std::runtime_error("cAudioSample: frames " + std::to_string(start) + " + " + std::to_string(count) +
                                     " outside the sample's " + std::to_string(fFrameCount) + " frames"));
    return int(frames);
}

std::vector<float> cAudioSample::GetAudioData(bool mono, int start, int count) const
{
    const int frames = checkedRange(start, count);
    if (start == 0 && frames == fFrameCount && (!mono || fChannelCount == 1))
        return fSamples;
    if (!mono) {
        std::vector<float> out;
        out.reserve(size_t(frames) * size_t(fChannelCount));
        for (int c = 0; c < fChannelCount; ++c)
            out.insert(out.end(), getChannelData(c) + start, getChannelData(c) + start + frames);
        return out;
    }
    std::vector<float> out(size_t(frames), 0.0f);
    const float share = 1.0f / float(fChannelCount);
    for (int c = 0; c < fChannelCount; ++c) {
        const float* channel = getChannelData(c) + start;
        for (size_t j = 0; j < out.size(); ++j)
            out[j] += channel[j] * share;
    }
    return out;
}

std::vector<float> cAudioSample::GetMonoData(int start, int count) const
{
    return GetAudioData(true, start, count);
}

std::vector<float> cAudioSample::GetMultiChannelData(int start, int count) const
{
    return GetAudioData(false, start, count);
}

std::vector<unsigned char> cAudioSample::GetWavData(int start, int count, int bitsPerSample) const
{
    const int frames = checkedRange(start, count);
    // The writer's header keeps the bytes per second in an int: a rate decoded from a file may not fit.
    if (std::fabs(double(fSampleRate) * fChannelCount * ((bitsPerSample + 7) / 8)) > INT_MAX)
        return {};
    // The header takes well under this; the rest is the samples.
    constexpr size_t kHeaderRoom = 1024;
    std::vector<unsigned char> bytes;
    bytes.reserve(kHeaderRoom + size_t(frames) * size_t(fChannelCount) * size_t(std::max((bitsPerSample + 7) / 8, 1)));
    juce::WavAudioFormat format;
    juce::StringPairArray metadata;
    auto stream = std::make_unique<cByteVectorOutputStream>(bytes);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), double(fSampleRate), unsigned(fChannelCount), bitsPerSample, metadata, 0));
    if (!writer)
        return {};
    stream.release(); // the writer owns it now
    std::vector<const float*> views(static_cast<size_t>(fChannelCount));
    for (int c = 0; c < fChannelCount; ++c)
        views[size_t(c)] = getChannelData(c) + start;
    if (writer->isFloatingPoint()) {
        writer->writeFromFloatArrays(views.data(), fChannelCount, frames);
    } else {
        constexpr int kChunk = 4096;
        std::vector<int> scratch(size_t(kChunk) * size_t(fChannelCount));
        std::vector<const int*> chunk(size_t(fChannelCount) + 1, nullptr);
        for (int c = 0; c < fChannelCount; ++c)
            chunk[size_t(c)] = scratch.data() + size_t(c) * kChunk;
        for (int done = 0; done < frames;) {
            const int n = std::min(kChunk, frames - done);
            for (int c = 0; c < fChannelCount; ++c)
                floatsToInts(scratch.data() + size_t(c) * kChunk, views[size_t(c)] + done, n);
            writer->write(chunk.data(), n);
            done += n;
        }
    }
    // The writer completes the header when it goes.
    writer.reset();
    return bytes;
}

void cAudioSample::gain(float factor)
{
    for (float& v : fSamples)
        v *= factor;
}

cAudioSample& cAudioSample::operator+=(const cAudioSample& other)
{
    const size_t n = std::min(fSamples.size(), other.fSamples.size());
    float* to = fSamples.data();
    const float* from = other.fSamples.data();
    for (size_t k = 0; k < n; ++k)
        to[k] += from[k];
    return *this;
}

cAudioSample operator-(const cAudioSample& a, const cAudioSample& b)
{
    cAudioSample difference(a);
    const size_t n = std::min(a.fSamples.size(), b.fSamples.size());
    float* to = difference.fSamples.data();
    const float* from = b.fSamples.data();
    for (size_t k = 0; k < n; ++k)
        to[k] -= from[k];
    return difference;
}

} // namespace QIM
