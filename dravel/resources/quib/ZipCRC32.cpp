#include "dravel/resources/quib/ZipCRC32.h"

#include <array>
#include <cstddef>

namespace {

// Slicing by 8: eight tables let the loop take eight bytes per step, which keeps the CRC layers near the speed of
// the reads beneath them.
using tTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr tTables makeTables()
{
    tTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        tables[0][i] = value;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (std::size_t t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

constexpr tTables kTables = makeTables();

} // namespace

uint32_t ZipCRC32(const uint8_t* begin, const uint8_t* end, int previous)
{
    uint32_t crc = ~static_cast<uint32_t>(previous);
    const uint8_t* p = begin;
    while (end - p >= 8) {
        const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
              kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
        p += 8;
    }
    while (p < end)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
    return ~crc;
}
