#pragma once
// Pixel words of the raster tests: channels apart and together, bitmaps filled with reproducible noise, and a
// font's glyph of a character.

#include "raster/Bitmap.h"

#include <cstdint>
#include <random>

namespace RasterTest {

inline uint32_t ch(uint32_t p, int c) // c: 0 blue, 1 green, 2 red, 3 alpha
{
    return (p >> (8 * c)) & 0xFF;
}

inline uint32_t word(uint32_t b, uint32_t g, uint32_t r, uint32_t a)
{
    return (b & 0xFF) | (g & 0xFF) << 8 | (r & 0xFF) << 16 | (a & 0xFF) << 24;
}

inline void fillRandom(sdBitmap& b, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < b.GetWidth() * b.GetHeight(); ++i)
        b._access_bits()[i] = rng();
}

// (char is signed here: through unsigned char a code above 127 indexes its own entry)
inline const _SFONT_GLYPH& glyphOf(const _SFONT* f, char c)
{
    return f->glyphs[f->code_map[static_cast<unsigned char>(c)]];
}

} // namespace RasterTest
