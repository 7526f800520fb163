#pragma once
// The bytes of a 16-bit PCM WAV file for tests and fuzz targets that need WAV input: interleaved samples, and a data
// size written in place of the true one for headers that lie about their length.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DravelTest {

inline std::vector<uint8_t> wavBytes(int channels, const std::vector<int16_t>& interleaved, int sampleRate = 44100,
                                     std::optional<uint32_t> declaredDataBytes = std::nullopt)
{
    std::vector<uint8_t> out;
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    const auto tag = [&out](const char* text) { out.insert(out.end(), text, text + 4); };
    const auto dataBytes = static_cast<uint32_t>(2 * interleaved.size());
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(sampleRate), 4);
    put(static_cast<uint32_t>(sampleRate * channels * 2), 4);
    put(static_cast<uint32_t>(channels * 2), 2);
    put(16, 2);
    tag("data");
    put(declaredDataBytes.value_or(dataBytes), 4);
    for (int16_t sample : interleaved)
        put(static_cast<uint16_t>(sample), 2);
    return out;
}

} // namespace DravelTest
