// Sounds that scripts ask for by name and numbers, from resources that may be anything downloaded: the loader
// and the format query over the real globals, with the bytes as a file of the "app" domain. A load gives exactly
// the requested floats or refuses with a clear error; a range outside the resource is always refused and never
// read. A ".qvac" name decodes, or fails with the qvac reader's own exceptions.
//
// Input: a flags byte (bit 0 flat, bit 1 sample rate -1), the name's length (at most 40) and its bytes ("/" and
// NUL become "_", so that the file stays in the domain's folder), startFrame, numFrames, numChannels and sampleRate
// as little-endian 32-bit integers, then the resource's bytes.

#include "fuzz/ByteReader.h"
#include "fuzz/FuzzGlobals.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/common/OSUtils.h"
#include "platform/common/ZVExceptions.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

int32_t integer(FuzzByteReader& in)
{
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
        bits |= uint32_t(in.byte()) << (8 * b);
    return int32_t(bits);
}

std::string fileName(FuzzByteReader& in)
{
    std::string name(size_t(in.byte() % 41), '_');
    for (char& c : name) {
        c = char(in.byte());
        if (c == '/' || c == '\0')
            c = '_';
    }
    // A name must be a file of its own inside the folder.
    if (name.empty() || name == "." || name == "..")
        name = "f" + name;
    return name;
}

// A value the sample keeps as it was read: finite, not subnormal, within -16 .. 16.
bool keptAsIs(float v)
{
    return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= FLT_MIN) && std::fabs(v) <= 16.0f;
}

void checkRaw(const QIM::cAudioSample& sample, const std::vector<uint8_t>& bytes, int startFrame, int numFrames,
              int numChannels)
{
    if (sample.getChannelCount() != numChannels || sample.getFrameCount() != numFrames)
        std::abort();
    const size_t first = size_t(startFrame) * size_t(numChannels);
    for (int k = 0; k < numFrames * numChannels; ++k) {
        float stored = 0.0f;
        std::memcpy(&stored, bytes.data() + (first + size_t(k)) * 4, 4);
        const float got = sample.getChannelData(k / numFrames)[k % numFrames];
        if (keptAsIs(stored) ? got != stored : !keptAsIs(got))
            std::abort();
    }
}

// What the qvac reader throws for bad data, and the streams for short files.
bool qvacReaderError(const std::exception& e)
{
    return dynamic_cast<const xZVException*>(&e) != nullptr || dynamic_cast<const std::length_error*>(&e) != nullptr ||
           typeid(e) == typeid(std::exception);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cFuzzGlobals home;
    FuzzByteReader in(data, size);
    const int flags = in.byte();
    const bool flat = (flags & 1) != 0;
    const std::string name = fileName(in);
    const int startFrame = integer(in);
    const int numFrames = integer(in);
    const int numChannels = integer(in);
    const int sampleRate = (flags & 2) != 0 ? -1 : integer(in);
    std::vector<uint8_t> bytes;
    while (in.more())
        bytes.push_back(uint8_t(in.byte()));
    // Where the "app" domain looks for it: below the system base, not in it.
    const boost::filesystem::path file = home.globals->getFullPath("app", name.c_str(), flat);
    boost::system::error_code ignored;
    boost::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream(file.c_str(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    const bool qvac = QIM::hasExtension(name.c_str(), "qvac");
    const bool inside = numChannels >= 1 && numChannels <= 64 && numFrames >= 0 && startFrame >= 0 &&
                        (int64_t{startFrame} + numFrames) * numChannels * 4 <= int64_t(bytes.size());
    try {
        const QIM::cAudioSample sample =
            getAudioSampleFromDravelResource("app", name, flat, startFrame, numFrames, numChannels, sampleRate);
        if (qvac) {
            if (sample.getChannelCount() < 1 || sample.getChannelCount() > 2 || sample.getFrameCount() < 0)
                std::abort();
        } else if (sampleRate != -1) {
            if (!inside)
                std::abort();
            checkRaw(sample, bytes, startFrame, numFrames, numChannels);
        }
    } catch (const std::exception& e) {
        // A raw range inside the resource always loads; one outside is refused with its own words.
        const std::string refusal = "getAudioSampleFromDravelResource: range outside the resource: " + name;
        if (qvac ? !qvacReaderError(e) : sampleRate != -1 && (inside || e.what() != refusal))
            std::abort();
    }
    try {
        const QIM::cAudioSampleInfo info = getAudioSampleInfoFromDravelResource("app", name, flat);
        if (!(QIM::hasExtension(name.c_str(), "wav") || qvac) || info.fLength < 0 || info.fChannelCount < 0 ||
            (qvac && info.fChannelCount != 1 && info.fChannelCount != 2))
            std::abort();
    } catch (const std::exception& e) {
        if (qvac && !qvacReaderError(e))
            std::abort();
    }
    boost::filesystem::remove(file, ignored);
    return 0;
}
