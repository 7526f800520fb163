#pragma once
// The bytes of a 16-bit PCM or 32-bit float WAV file for tests and fuzz targets that need WAV input: interleaved
// samples, and a data size written in place of the true one for headers that lie about their length.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DravelTest {

namespace WavDetail {
inline void put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// format 1: PCM, 3: IEEE float.
inline std::vector<uint8_t> header(int format, int channels, int sampleRate, int bits, uint32_t dataBytes,
                                   uint32_t declaredDataBytes)
{
    std::vector<uint8_t> out;
    const auto tag = [&out](const char* text) { out.insert(out.end(), text, text + 4); };
    const auto bytesPerFrame = static_cast<uint32_t>(channels * bits / 8);
    tag("RIFF");
    put(out, 36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(out, 16, 4);
    put(out, static_cast<uint32_t>(format), 2);
    put(out, static_cast<uint32_t>(channels), 2);
    put(out, static_cast<uint32_t>(sampleRate), 4);
    put(out, static_cast<uint32_t>(sampleRate) * bytesPerFrame, 4);
    put(out, bytesPerFrame, 2);
    put(out, static_cast<uint32_t>(bits), 2);
    tag("data");
    put(out, declaredDataBytes, 4);
    return out;
}
} // namespace WavDetail

inline std::vector<uint8_t> wavBytes(int channels, const std::vector<int16_t>& interleaved, int sampleRate = 44100,
                                     std::optional<uint32_t> declaredDataBytes = std::nullopt)
{
    const auto dataBytes = static_cast<uint32_t>(2 * interleaved.size());
    std::vector<uint8_t> out =
        WavDetail::header(1, channels, sampleRate, 16, dataBytes, declaredDataBytes.value_or(dataBytes));
    for (int16_t sample : interleaved)
        WavDetail::put(out, static_cast<uint16_t>(sample), 2);
    return out;
}

// Floats as they are, NaN and infinities included.
inline std::vector<uint8_t> floatWavBytes(int channels, const std::vector<float>& interleaved, int sampleRate = 44100)
{
    const auto dataBytes = static_cast<uint32_t>(4 * interleaved.size());
    std::vector<uint8_t> out = WavDetail::header(3, channels, sampleRate, 32, dataBytes, dataBytes);
    for (float sample : interleaved)
        WavDetail::put(out, std::bit_cast<uint32_t>(sample), 4);
    return out;
}

} // namespace DravelTest
