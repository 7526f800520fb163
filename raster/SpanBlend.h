#pragma once

// Span blenders: each combines one run of destination pixels with a solid colour, a source run, a
// horizontally scaled source run or a coverage mask, reading the surface's color and fade; and the drivers that
// walk rectangles and hand each clipped row to a blender. Nothing here allocates, locks or reports failure;
// arguments are trusted within the surface's bounds.

#include "raster/Surface.h"

#include <cstdint>

// Any int is a blend: values without a name draw as copy.
enum SD_BLEND : int
{
    SD_BLEND_AUTO = 0,
    SD_BLEND_COPY = 1,
    SD_BLEND_ADD = 2,
    SD_BLEND_MUL = 3,
    SD_BLEND_SCREEN = 4,
    SD_BLEND_COLOR = 5,
    SD_BLEND_TINT = 10,
    SD_BLEND_ALPHA = 11,
    SD_BLEND_OPAQUE = 12,
};

// Solid colour: (surface, destination run, n).
typedef void (*SGFX32_HLINE)(const _SGFX32_SURFACE* s, uint32_t* dst, int n);
// Source run: source pixel i is src[i].
typedef void (*SGFX32_HLINE2)(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
// Scaled source run: source pixel i is row[(x0 + i*dx) >> 16], x0 and dx in 16.16 fixed point.
typedef void (*SGFX32_HLINE3)(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                              int32_t dx);
// Coverage: one byte 0..255 per destination pixel.
typedef void (*SGFX32_HLINEG)(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n);

void sgfx32_hline_copy(const _SGFX32_SURFACE* s, uint32_t* dst, int n);
void sgfx32_hline_alpha(const _SGFX32_SURFACE* s, uint32_t* dst, int n);
void sgfx32_hline_add(const _SGFX32_SURFACE* s, uint32_t* dst, int n);
void sgfx32_hline_mul(const _SGFX32_SURFACE* s, uint32_t* dst, int n);
void sgfx32_hline_screen(const _SGFX32_SURFACE* s, uint32_t* dst, int n);

void sgfx32_hline2_copy(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_copy_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_add(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_add_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_mul(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_mul_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_screen(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_screen_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_alpha(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_alpha_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_color_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);
void sgfx32_hline2_tint2_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n);

void sgfx32_hline3_copy(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx);
void sgfx32_hline3_copy_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                             int32_t dx);
void sgfx32_hline3_add(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx);
void sgfx32_hline3_add_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                            int32_t dx);
void sgfx32_hline3_mul(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx);
void sgfx32_hline3_mul_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                            int32_t dx);
void sgfx32_hline3_screen(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx);
void sgfx32_hline3_screen_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                               int32_t dx);
void sgfx32_hline3_alpha(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx);
void sgfx32_hline3_alpha_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                              int32_t dx);
void sgfx32_hline3_color_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                              int32_t dx);
void sgfx32_hline3_tint2_fade(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,
                              int32_t dx);

void sgfx32_hlineg_add(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n);
void sgfx32_hlineg_mul(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n);
void sgfx32_hlineg_screen(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n);
void sgfx32_hlineg_alpha(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n);

// The blender table in its fixed mode order (copy, copy_fade, add, add_fade, mul, mul_fade, screen,
// screen_fade, alpha, alpha_fade, color_fade, tint2_fade); entries 0 to 11 are the source-run members, 12 to 23
// the scaled members of the same modes, so a source-run member's index plus 12 names its scaled twin.
enum
{
    SGFX32_BLENDER_MODES = 12
};
extern const SGFX32_HLINE2 sgfx32_hline2_table[SGFX32_BLENDER_MODES];
extern const SGFX32_HLINE3 sgfx32_hline3_table[SGFX32_BLENDER_MODES];
// Table index (0..23) of a blender, -1 when it is none of the table's.
int sgfx32_blender_index(SGFX32_HLINE2 blender);
int sgfx32_blender_index(SGFX32_HLINE3 blender);
// The scaled member of the mode of a source-run member (index + 12); null for a blender outside the table.
SGFX32_HLINE3 sgfx32_scaled_blender(SGFX32_HLINE2 blender);

// Copies the source rectangle (sx, sy, w, h) to (x, y) through the blender, clipped to the source size and the
// destination's clip rectangle.
void sgfx32_blitrect_trace_safesrc(_SGFX32_SURFACE* dst, int x, int y, const _SGFX32_SURFACE* src, int sx, int sy,
                                   int w, int h, SGFX32_HLINE2 blender);
// Runs the blender over the outline of width lineWidth of the rectangle, clipped.
void sgfx32_rect_trace(_SGFX32_SURFACE* s, int x, int y, int w, int h, int lineWidth, SGFX32_HLINE blender);
// Writes h rows of w pixels, each the truncated 2x2 box average of the source, alpha included; pitches in pixels.
void sgfx32_blit_scalehalf_hq(uint32_t* dst, int dstPitch, int w, int h, const uint32_t* src, int srcPitch);
// The source-run blender for drawing src onto dst with an SD_BLEND value, an alpha (low byte) and a tint;
// writes dst's color and fade as that blender needs.
SGFX32_HLINE2 selectBlitBlender(_SGFX32_SURFACE* dst, const _SGFX32_SURFACE* src, int blend, int alpha, uint32_t tint);
