#include "raster/Surface.h"

#include <cstddef>

_SGFX32_SURFACE* sgfx32_surface_create(_SGFX32_SURFACE* into, int32_t w, int32_t h, bool zeroed)
{
    // w * h alone fits 64 bits for any two int32 sizes; times 4 it may not.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (INT32_MAX - 4) / 4)
        return nullptr;
    _SGFX32_SURFACE* s = into;
    int32_t flags = SGFX32_OWN_BITS;
    if (!s) {
        s = new _SGFX32_SURFACE();
        flags |= SGFX32_OWN_SURFACE;
    }
    s->w = w;
    s->h = h;
    // Zeroed by default: rows a decoder cannot fill must not show earlier heap content.
    const size_t words = size_t(w) * size_t(h) + 1;
    s->bits = zeroed ? new uint32_t[words]() : new uint32_t[words];
    s->bits[words - 1] = 0;
    s->flags = flags;
    s->clip_x1 = 0;
    s->clip_y1 = 0;
    s->clip_x2 = w;
    s->clip_y2 = h;
    s->color = 0;
    s->fade = 0;
    s->dpi_scale = 1024;
    s->dpi_scale_f = 1.0f;
    return s;
}

void sgfx32_surface_free(_SGFX32_SURFACE* surface)
{
    if (!surface)
        return;
    if (surface->flags & SGFX32_OWN_BITS)
        delete[] surface->bits;
    surface->bits = nullptr;
    if (surface->flags & SGFX32_OWN_SURFACE)
        delete surface;
    else
        surface->flags = 0;
}
