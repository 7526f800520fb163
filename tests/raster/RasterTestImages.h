#pragma once

// Small images for the raster tests: uncompressed top-down 32-bit TGA files from pixel rows.

#include <cstdint>
#include <vector>

namespace RasterTest {

inline std::vector<uint8_t> tgaFile(int w, int h, const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> f(18, 0);
    f[2] = 2; // uncompressed true colour
    f[12] = uint8_t(w);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h);
    f[15] = uint8_t(h >> 8);
    f[16] = 32;
    f[17] = 0x28; // top-down, 8 alpha bits
    for (uint32_t p : pixels)
        for (int b = 0; b < 4; ++b)
            f.push_back(uint8_t(p >> (8 * b)));
    return f;
}

} // namespace RasterTest
