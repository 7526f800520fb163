#pragma once

// The 32-bit surface record under every bitmap, image and glyph sheet. Plain data: who owns the record and
// its pixels is written in its flags, and the free function follows them.

#include <cstdint>

enum
{
    SGFX32_ALPHA = 0x1,         // the pixels carry alpha
    SGFX32_OWN_SURFACE = 0x800, // the record was allocated by its creator and is deleted with the surface
    SGFX32_OWN_BITS = 0x1000,   // bits are owned and deleted with the surface
};

struct _SGFX32_SURFACE
{
    int32_t w; // also the row pitch in pixels
    int32_t h;
    uint32_t* bits; // w*h words, row 0 first, plus one spare word; 0xAARRGGBB
    int32_t flags;
    int32_t clip_x1, clip_y1; // inclusive
    int32_t clip_x2, clip_y2; // exclusive
    uint32_t color;           // scratch input of the blenders, written just before a span runs
    uint32_t fade;
    int32_t dpi_scale; // 1024 = 1.0
    float dpi_scale_f;
};

// Allocates w*h pixels (plus the spare word), zeroed unless the caller writes every one, into the record, or into a new
// owned record when into is null; clip, scale and flags are reset (SGFX32_OWN_BITS, and SGFX32_OWN_SURFACE for a new
// record). Returns null when w or h is not positive or w*h*4 + 4 does not fit a signed 32-bit integer.
_SGFX32_SURFACE* sgfx32_surface_create(_SGFX32_SURFACE* into, int32_t w, int32_t h, bool zeroed = true);
// Deletes the pixels when owned, then the record when owned; an embedded record only has its flags cleared.
void sgfx32_surface_free(_SGFX32_SURFACE* surface);
