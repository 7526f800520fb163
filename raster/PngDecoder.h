#pragma once

// The PNG path of the image loader: the whole file in memory, pixels converted to 0xAARRGGBB.

#include "raster/Surface.h"

#include <cstdint>

// Decodes a complete PNG file into into (or a new owned record); null, leaving into untouched, on any failure.
_SGFX32_SURFACE* sgfx32_png_decode(const uint8_t* data, int32_t length, _SGFX32_SURFACE* into);
