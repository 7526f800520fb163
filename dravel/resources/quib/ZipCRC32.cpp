/*
 * Computes the CRC-32 from tables built at compile time, sixteen bytes per step and the remainder
 * one by one.
 */
#include "dravel/resources/quib/ZipCRC32.h"

#include <array>
#include <cstddef>

namespace {

// Slicing by 16: sixteen tables let the loop take sixteen bytes per step, which keeps the CRC layers near the
// speed of the reads beneath them.
constexpr std::size_t kSlices = 16;
using tTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table 0 holds the effect of one byte on the register; table t holds the effect of that byte
// followed by t zero bytes, derived from table t - 1.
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
        for (std::size_t t = 1; t < kSlices; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

constexpr tTables kTables = makeTables();

uint32_t little32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t ZipCRC32(const uint8_t* begin, const uint8_t* end, int previous)
{
    // Undoes the inversion made on return, so a former result can be continued; previous 0 starts
    // the register at 0xFFFFFFFF.
    uint32_t crc = ~static_cast<uint32_t>(previous);
    const uint8_t* p = begin;
    while (end - p >= 16) {
        // Only the first word meets the old register. Its lowest byte has fifteen bytes after it
        // and so uses table 15; the last byte of d uses table 0.
        const uint32_t a = crc ^ little32(p);
        const uint32_t b = little32(p + 4);
        const uint32_t c = little32(p + 8);
        const uint32_t d = little32(p + 12);
        crc = kTables[15][a & 0xFFu] ^ kTables[14][(a >> 8) & 0xFFu] ^ kTables[13][(a >> 16) & 0xFFu] ^
              kTables[12][a >> 24] ^ kTables[11][b & 0xFFu] ^ kTables[10][(b >> 8) & 0xFFu] ^
              kTables[9][(b >> 16) & 0xFFu] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFFu] ^
              kTables[6][(c >> 8) & 0xFFu] ^ kTables[5][(c >> 16) & 0xFFu] ^ kTables[4][c >> 24] ^
              kTables[3][d & 0xFFu] ^ kTables[2][(d >> 8) & 0xFFu] ^ kTables[1][(d >> 16) & 0xFFu] ^
              kTables[0][d >> 24];
        p += 16;
    }
    // Handles the last 0 to 15 bytes: 35 bytes make two blocks and three single steps.
    while (p < end)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
    return ~crc;
}
