// The loop slicer on fuzzed loops and arguments: a header (rate 8000 to 192000, envelope points, bands, cutoff,
// sensitivity, spacing, loudness window, gain, channel count), then 16-bit samples, three of whose codes stand for
// NaN and the infinities. processAudio either refuses the bands or the envelope length with its own texts or
// slices; every slice's half-amplitude measures are taken, and the table text loads in Lua 5.1 with one entry per
// slice.

#include "dravel/DravelSoundAnalysis/WaveSplicer.h"
#include "fuzz/ByteReader.h"
#include "fuzz/HostileFloat.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr size_t kSplicerFuzzMaxFrames = 60000;

float splicerFuzzSample(int code, float gain)
{
    switch (code) {
    case -32768:
        return std::numeric_limits<float>::quiet_NaN();
    case 32767:
        return std::numeric_limits<float>::infinity();
    case -32767:
        return -std::numeric_limits<float>::infinity();
    default:
        return float(code) / 32768.0f * gain;
    }
}

int16_t splicerFuzzInt16(FuzzByteReader& in)
{
    const int low = in.byte();
    return int16_t(uint16_t(low | (in.byte() << 8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    const int rate = 8000 + int(int64_t(uint16_t(splicerFuzzInt16(in))) * 184000 / 65535);
    const int points = splicerFuzzInt16(in);
    const int bands = int8_t(in.byte());
    const float cutoff = hostileFloat(in);
    const float sensitivity = hostileFloat(in);
    const float spacing = hostileFloat(in);
    float window = hostileFloat(in);
    // A window that is no number makes every loudness no number, which the text cannot carry; scripts pass a time.
    if (std::isnan(window))
        window = 0.1f;
    const float gain = (in.byte() & 1) != 0 ? 16.0f : 1.0f;
    const int channelCount = (in.byte() & 1) != 0 ? 2 : 1;

    // The header's length varies with its floats; frames past the input's end are silent.
    const size_t frames = std::min(size / (2 * size_t(channelCount)), kSplicerFuzzMaxFrames);
    // Exactly the frames on the heap, so that a read past them is seen.
    auto left = std::make_unique<float[]>(frames);
    auto right = std::make_unique<float[]>(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = splicerFuzzSample(splicerFuzzInt16(in), gain);
        if (channelCount == 2)
            right[i] = splicerFuzzSample(splicerFuzzInt16(in), gain);
    }
    const float* channels[2] = {left.get(), channelCount == 2 ? right.get() : nullptr};

    static cWaveSplicer splicer;
    try {
        splicer.processAudio(channels, channelCount, rate, int(frames), points, cutoff, sensitivity, spacing, window,
                             bands);
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        if (what != "spliceLoop: bands must be at least 2" &&
            what != "spliceLoop: envelope points must be 1 to 1048576")
            std::abort();
        if ((bands >= 2) && (points >= 1))
            std::abort();
        return 0;
    }
    for (int k = -1; k <= int(splicer.slices.size()); ++k)
        if (!std::isfinite(splicer.getTransientLengthMeasure(k)))
            std::abort();
    try {
        Diluculum::LuaState lua;
        const Diluculum::LuaValueList table = lua.doString("return " + spliceSlicesText(splicer));
        if (table.size() != 1 || table[0].asTable().size() != splicer.slices.size())
            std::abort();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
