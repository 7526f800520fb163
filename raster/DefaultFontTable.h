#pragma once

// The built-in font's sheet: 1136 x 12 pixels, one bit each, row-major; pixel k is bit (k mod 32) of the
// little-endian 32-bit word k / 32.

#include <cstdint>

inline constexpr int sdDefaultFontWidth = 1136;
inline constexpr int sdDefaultFontHeight = 12;
extern const uint8_t sdDefaultFontTable[1704];
