/*
 * Draws antialiased vector shapes into a 32-bit bitmap and adjusts the colours of a whole bitmap.
 * Polygon, arc, knob, dial and rectangle calls pass unscaled points through PolygonLineTo to
 * lineToPixel, which feeds AGG's rasterizer in 24.8 pixels relative to the clip; PolygonDraw then
 * sweeps it and blends the spans. PolygonBegin must come first, because it creates or updates the
 * state that the later calls share. Thick lines take the same path with one quadrilateral per
 * segment. Filled circles choose by scaled radius between a four-pixel dot, a cached coverage mask
 * and a polygon.
 */
#include "raster/VectorShapes.h"

#include "raster/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>

// Made by the first PolygonBegin and kept from shape to shape. After a draw the rasterizer still
// holds the swept shape; the next contour's first point empties it, together with the travel
// counts.
struct sdVectorState
{
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_u8 scanline;
    // The clip rectangle the shape is drawn into.
    uint32_t* origin = nullptr;
    int originX = 0, originY = 0, width = -1, height = -1, stride = 0;
    bool startPending = true; // polygons: the next point starts a contour; lines: no pen yet
    bool hasSegments = false;
    bool drawn = false; // the rasterizer was swept since the last contour began
    bool contourOpen = false;
    int32_t startY = 0, lastY = 0; // 24.8: the open contour's first and last point
    // Vertical travel of the edges through each pixel row of the clip, in 24.8 units, since the rasterizer was
    // last emptied; rows travelLo .. travelHi - 1 may be non-zero.
    std::vector<int32_t> travel;
    int travelLo = 0, travelHi = 0;
    float halfWidth = 0.0f;
    // Relative to the surface, not to the clip: LinesLineTo subtracts the clip origin when it
    // builds a segment.
    float penX = 0.0f, penY = 0.0f; // pixels
};

// One circle size rendered at sixteen sub-pixel positions: mask k has its centre shifted by k % 4
// quarter pixels in x and k / 4 quarter pixels in y.
struct sdCircleMask
{
    int g = 0, v = 0;                 // mask k is v x v bytes at row k * v; the centre sits near (g, g)
    std::unique_ptr<uint8_t[]> bytes; // v x 16v
};

namespace {

// 24.8 fixed-point limit of the rasterizer's coordinates (about 31,250 pixels).
constexpr int32_t kPointLimit = 8000000;
// Points of one arc or ellipse; far beyond what any radius on a screen needs.
constexpr int32_t kMaxPoints = 100000;
// The rasterizer sums up to 512 times each edge's vertical travel through a pixel row into an int per pixel:
// the travel of one row stays below 2^22 (16,384 crossings of the row), so the later points of a shape wound
// that many times over one row are dropped. One crossing is kept in reserve for the edge that closes the open
// contour.
constexpr int32_t kRowTravelLimit = (1 << 22) - 1 - 256;
// Pixel positions beyond any surface, still far from int overflow when sizes are added.
constexpr int32_t kPixelLimit = 1 << 30;
constexpr float kTwoPi = 6.28318531f;

thread_local int masksMade = 0;

bool finite(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y);
}

uint32_t shapeChannel(uint32_t p, int shift)
{
    return (p >> shift) & 0xFF;
}

// Blends one span of coverage towards the colour on all four bytes: p' = (p (65536 - k) + c k) >> 16.
void blendCoverage(uint32_t* dst, const uint8_t* covers, int n, const uint32_t c[4], uint32_t alpha)
{
    // k reaches at most 255 * 255 = 65025, so the products fit 32 bits, and even full coverage
    // keeps a trace of the old pixel: 255 over 0 gives 255 * 65025 >> 16 = 253.
    for (int i = 0; i < n; ++i) {
        const uint32_t k = covers[i] * alpha;
        const uint32_t p = dst[i];
        uint32_t out = 0;
        for (int b = 0; b < 4; ++b)
            out |= ((shapeChannel(p, 8 * b) * (65536 - k) + c[b] * k) >> 16) << (8 * b);
        dst[i] = out;
    }
}

} // namespace

// Approximates sin(pi s) for s in -1 .. 1 by a polynomial in the parabola y = s - s|s|, which has
// the zeros and the sign of the sine. For s = 0.5, y is 0.25, q is 1.442 and the result is about
// 1.0.
float sdFastSinPi(float s)
{
    const float y = s - s * std::fabs(s);
    const float q = std::fabs(y) + 1.1922557f;
    return 1.2986939f * y * (q * q + 1.0f);
}

// Takes the angle in turns and maps its fraction to -1 .. 1, half a turn off, which the minus sign
// undoes. For 0.25 turns the argument is -0.5, so the sine is 1; the cosine is the sine a quarter
// turn further on.
void sdFastSinCos(float turns, float* sine, float* cosine)
{
    auto frac = [](float a) { return a - std::floor(a); };
    *sine = -sdFastSinPi(2.0f * frac(turns) - 1.0f);
    *cosine = -sdFastSinPi(2.0f * frac(turns + 0.25f) - 1.0f);
}

// Halving and negating the exponent through the float's bits gives a first guess, and one Newton
// step refines it to within about 0.2 percent: 4 gives roughly 0.499. The argument must be
// positive; LinesLineTo drops near-zero segments before it calls this.
float sdFastInvSqrt(float v)
{
    const float t = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(v) >> 1));
    return t * (1.5f - 0.5f * v * t * t);
}

// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined. Infinities end at a limit, NaN gives no value, and the rest truncates towards zero,
// so -2.7 becomes -2.
std::optional<int32_t> sdTruncLimited(double v, int32_t lo, int32_t hi)
{
    if (std::isnan(v))
        return std::nullopt;
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return int32_t(v);
}

int sdCircleMasksMade()
{
    return masksMade;
}

void sdBitmap::Free()
{
    releaseSurface();
    freeVectorState();
    if (circle_masks) {
        // The table is filled on demand, so entries may still be null, which delete accepts.
        for (int e = 0; e < kCircleMaskCount; ++e)
            delete circle_masks[e];
        delete[] circle_masks;
        circle_masks = nullptr;
    }
}

void sdBitmap::freeVectorState()
{
    delete vector_state;
    // The drawing calls test this pointer, so they do nothing until PolygonBegin builds a new
    // state.
    vector_state = nullptr;
}

void sdBitmap::PolygonBegin()
{
    // Without a surface no state is created here, which is why callers test vector_state after
    // this call.
    if (!surface)
        return;
    if (!vector_state) {
        vector_state = new sdVectorState();
        // Non-zero winding lets overlapping contours of one direction merge, while a contour wound
        // the other way cuts a hole. The rings below rely on both.
        vector_state->rasterizer.filling_rule(agg::fill_non_zero);
        vector_state->rasterizer.gamma(agg::gamma_none());
    }
    sdVectorState& v = *vector_state;
    const int w = surface->clip_x2 - surface->clip_x1, h = surface->clip_y2 - surface->clip_y1;
    // Setting the box empties the rasterizer, so only a new clip does it.
    if (w != v.width || h != v.height) {
        v.rasterizer.clip_box(0, 0, w, h);
        v.contourOpen = false;
        v.travel.assign(size_t(std::max(h, 0)), 0);
        v.travelLo = v.travelHi = 0;
    }
    // Refreshed for each shape, since the clip may have moved without changing size and the size
    // test above would not notice.
    v.origin = surface->bits + size_t(surface->clip_y1) * surface->w + surface->clip_x1;
    v.originX = surface->clip_x1;
    v.originY = surface->clip_y1;
    v.width = w;
    v.height = h;
    v.stride = surface->w;
    v.startPending = true;
}

void sdBitmap::PolygonBegin(float x, float y)
{
    PolygonBegin();
    PolygonLineTo(x, y);
}

namespace {

// Calls f(row, travel) for each pixel row of the clip that the edge from y1 to y2 (24.8) passes through.
template <typename F> bool eachRow(const sdVectorState& v, int32_t y1, int32_t y2, F&& f)
{
    // Rows are 256 units high, and parts of the edge above or below the clip are cut off first. An
    // edge from 100 to 600 gives 156 units in row 0, 256 in row 1 and 88 in row 2. The result is
    // false as soon as f refuses a row.
    const int64_t bottom = int64_t(v.travel.size()) * 256;
    const int64_t lo = std::clamp<int64_t>(std::min(y1, y2), 0, bottom);
    const int64_t hi = std::clamp<int64_t>(std::max(y1, y2), 0, bottom);
    for (int64_t r = lo >> 8; r * 256 < hi; ++r)
        if (!f(size_t(r), int32_t(std::min(hi, r * 256 + 256) - std::max(lo, r * 256))))
            return false;
    return true;
}

void addTravel(sdVectorState& v, int32_t y1, int32_t y2)
{
    eachRow(v, y1, y2, [&](size_t r, int32_t t) {
        v.travel[r] += t;
        // Equal bounds mean that no row has been touched yet, so the range starts at this row
        // instead of being stretched from 0.
        v.travelLo = v.travelLo == v.travelHi ? int(r) : std::min(v.travelLo, int(r));
        v.travelHi = std::max(v.travelHi, int(r) + 1);
        return true;
    });
}

void closeContour(sdVectorState& v)
{
    // Each row this edge passes was passed by an edge of the contour that left room for it.
    if (v.contourOpen)
        addTravel(v, v.lastY, v.startY);
    v.contourOpen = false;
}

// Clears just the rows in use. It must go together with the rasterizer being emptied, or the
// counts would no longer describe the edges it holds.
void emptyTravel(sdVectorState& v)
{
    std::fill(v.travel.begin() + v.travelLo, v.travel.begin() + v.travelHi, 0);
    v.travelLo = v.travelHi = 0;
    v.contourOpen = false;
}

} // namespace

// Takes pixels relative to the clip origin and returns false only for NaN. A point that is
// dropped, because the shape was already drawn or a row has no travel left, still returns true;
// lastY then stays at the last accepted point, where the next edge begins.
bool sdBitmap::lineToPixel(float px, float py)
{
    sdVectorState& v = *vector_state;
    const auto x = sdTruncLimited(px * 256.0f, -kPointLimit, kPointLimit);
    const auto y = sdTruncLimited(py * 256.0f, -kPointLimit, kPointLimit);
    if (!x || !y)
        return false;
    if (v.startPending) {
        // A move after a draw empties the rasterizer; otherwise it adds the edge closing the last contour.
        if (v.drawn)
            emptyTravel(v);
        else
            closeContour(v);
        v.startPending = false;
        v.drawn = false;
        v.contourOpen = true;
        v.startY = v.lastY = *y;
        v.rasterizer.move_to(*x, *y);
    } else if (!v.drawn &&
               eachRow(v, v.lastY, *y, [&](size_t r, int32_t t) { return v.travel[r] <= kRowTravelLimit - t; })) {
        // Counted only after all rows have accepted the edge, so a refused edge leaves no partial
        // travel behind.
        addTravel(v, v.lastY, *y);
        v.lastY = *y;
        v.rasterizer.line_to(*x, *y);
    }
    return true;
}

void sdBitmap::PolygonLineTo(float x, float y)
{
    if (!vector_state || !finite(x, y))
        return;
    // Callers work in unscaled units: x = 10 at scale 1.5 with the clip starting at pixel 4
    // becomes 11.
    const float s = surface->dpi_scale_f;
    lineToPixel(x * s - float(vector_state->originX), y * s - float(vector_state->originY));
}

// Angles are in turns, with 0 at the top and growing counter-clockwise: 0.25 is the left side. The
// points join the open contour, so consecutive arcs are linked by straight edges. Reverse visits
// the same points from end to start.
void sdBitmap::PolygonArc(float cx, float cy, float radius, float start, float end, bool reverse, float precision)
{
    if (!vector_state)
        return;
    const float turns = std::min(1.0f, std::fabs(end - start));
    // The count follows the arc length but flattens out for large radii: precision 1 and radius 60
    // give 188 for a full turn, and no radius takes it past about 377. NaN counts as 0.
    const int n =
        sdTruncLimited(precision * kTwoPi * radius * turns * 60.0f / (60.0f + radius), 0, kMaxPoints).value_or(0);
    // Both ends are included, so there are at least two points and the division by points - 1
    // cannot be by zero.
    const int points = n + 2;
    for (int k = 0; k < points; ++k) {
        const float f = float(reverse ? points - 1 - k : k) / float(points - 1);
        float sine, cosine;
        // Whole turns added keep the angle positive for the fractional part.
        sdFastSinCos(start + (end - start) * f + 128.0f, &sine, &cosine);
        PolygonLineTo(cx - radius * sine, cy - radius * cosine);
    }
}

// Blends the collected contours by coverage and alpha; the mode that callers pass plays no part
// here. Drawing again without new points sweeps the same shape once more.
void sdBitmap::PolygonDraw(unsigned int colour, int, unsigned char alpha)
{
    if (!vector_state)
        return;
    sdVectorState& v = *vector_state;
    auto& ras = v.rasterizer;
    // The rasterizer closes an open contour by itself when it is rewound, so the travel of that
    // edge is counted here first.
    closeContour(v);
    v.drawn = true;
    // The rewind must run before the alpha test: it sorts the cells, and AGG empties itself on the
    // next move only when they are sorted. Skipping it for alpha 0 would carry this shape into the
    // next one.
    if (!ras.rewind_scanlines() || alpha == 0)
        return;
    const uint32_t c[4] = {shapeChannel(colour, 0), shapeChannel(colour, 8), shapeChannel(colour, 16), alpha};
    v.scanline.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(v.scanline)) {
        const int y = v.scanline.y();
        if (y < 0 || y >= v.height)
            continue;
        uint32_t* row = v.origin + size_t(y) * v.stride;
        auto span = v.scanline.begin();
        for (unsigned n = v.scanline.num_spans(); n > 0; --n, ++span) {
            const int x = span->x, len = span->len;
            // A span may stick out of the clip, and its covers must be shifted along with it: x =
            // -2 with length 5 draws three pixels from covers + 2.
            const int x1 = std::max(0, x), x2 = std::min(v.width, x + len);
            if (x1 < x2)
                blendCoverage(row + x1, span->covers + (x1 - x), x2 - x1, c, alpha);
        }
    }
}

void sdBitmap::DrawPolyCircle(float x, float y, float rx, float ry, unsigned int colour, int blend, unsigned char alpha,
                              float lineWidth, int segments)
{
    PolygonBegin();
    if (!vector_state)
        return;
    PolygonLineTo(x, y - ry);
    // By default there are about two segments per unit of rx + ry, so a circle of radius 10 gets
    // 40. With a count of 0 or less the loops do not run and point never divides by n.
    const int n =
        segments == -1 ? sdTruncLimited((rx + ry) * 2.0f, 0, kMaxPoints).value_or(0) : std::min(segments, kMaxPoints);
    auto point = [&](int j, float ex, float ey) {
        float sine, cosine;
        sdFastSinCos(float(j) / float(n), &sine, &cosine);
        PolygonLineTo(x - ex * sine, y - ey * cosine);
    };
    for (int j = 1; j <= n; ++j)
        point(j, rx, ry);
    const float ix = rx - lineWidth, iy = ry - lineWidth;
    // A negative width fills the ellipse, and so does a ring too thick to leave an inside. The
    // inner contour runs backwards from n to 1, so its winding cancels the outer one and leaves
    // the hole.
    if (lineWidth >= 0 && ix > 0 && iy > 0) {
        vector_state->startPending = true;
        PolygonLineTo(x, y - iy);
        for (int j = n; j >= 1; --j)
            point(j, ix, iy);
    }
    PolygonDraw(colour, blend, alpha);
}

void sdBitmap::DrawPolyKnob(float cx, float cy, float radius, float angle, unsigned int colour, int blend,
                            unsigned char alpha, float ringWidth, float pointerEnd, float pointerWidth, float precision)
{
    PolygonBegin();
    if (!vector_state)
        return;
    // Degrees clockwise from the top become counter-clockwise turns: 90 gives -0.25, the right
    // side.
    const float g = angle / -360.0f;
    if (ringWidth > 0) {
        PolygonArc(cx, cy, radius, g, g + 1.0f, false, precision);
        vector_state->startPending = true;
    }
    const float ri = radius - ringWidth;
    if (ri > 0) {
        // Half the pointer's width as turns along the inner circle: width 10 at ri = 50 gives 5 /
        // 314.16, about 0.016.
        const float h = pointerWidth / 2.0f / (kTwoPi * ri);
        // With a ring, this arc runs backwards almost a full turn and cuts out the inside except
        // for a gap of 2h, from which the pointer grows. Without a ring it is just the short arc
        // at the pointer's base.
        PolygonArc(cx, cy, ri, (ringWidth > 0 ? 1.0f : 0.0f) + g - h, g + h, false, precision);
        float sine, cosine;
        sdFastSinCos(g + 128.0f, &sine, &cosine);
        const float tx = cx - radius * sine, ty = cy - radius * cosine;
        // The half circle rounds the pointer's tip. A pointerEnd of 0 puts its centre on the outer
        // radius, 1 on the knob's centre.
        PolygonArc(tx + pointerEnd * (cx - tx), ty + pointerEnd * (cy - ty), pointerWidth / 2.0f, g + 0.25f, g + 0.75f,
                   false, precision);
    }
    PolygonDraw(colour, blend, alpha);
}

void sdBitmap::DrawPolyDial(float cx, float cy, float radius, float start, float end, unsigned int colour, int blend,
                            unsigned char alpha, float width, float precision)
{
    PolygonBegin();
    const float s = start / -360.0f, e = end / -360.0f;
    PolygonArc(cx, cy, radius, s, e, false, precision);
    // Going back along the inner radius from e to s keeps the band a single contour; the straight
    // ends come from the edges joining the two arcs.
    PolygonArc(cx, cy, radius - width, e, s, false, precision);
    PolygonDraw(colour, blend, alpha);
}

namespace {

// The corners clockwise from the top-left: centre offsets towards the inside and the arc's turns.
struct Corner
{
    int sx, sy; // 0: the centre lies radius in from the left / top edge, 1: in from the right / bottom
    float from, to;
};
// The turns fall from from to to because the outline runs clockwise while angles grow the other
// way. The second corner goes from 0, its top, to -0.25, its right side.
constexpr Corner kCorners[4] = {
    {0, 0, -0.75f, -1.0f}, {1, 0, 0.0f, -0.25f}, {1, 1, -0.25f, -0.5f}, {0, 1, -0.5f, -0.75f}};

} // namespace

void sdBitmap::DrawRoundedRect(const sdFloatRect& rect, float radius, float lineWidth, unsigned int colour, int blend,
                               unsigned char alpha, float precision)
{
    PolygonBegin();
    auto arc = [&](const Corner& c, float r, bool reverse) {
        const float cx = c.sx ? rect.x + rect.w - radius : rect.x + radius;
        const float cy = c.sy ? rect.y + rect.h - radius : rect.y + radius;
        PolygonArc(cx, cy, r, c.from, c.to, reverse, precision);
    };
    for (const Corner& c : kCorners)
        arc(c, radius, false);
    // The outline first returns to its start on the left edge, then steps inwards and runs around
    // the inner edge backwards. The seam is passed once each way and cancels out, so one contour
    // makes the frame. Inner arcs keep the outer centres, with the radius reduced by lineWidth.
    if (lineWidth > 0) {
        PolygonLineTo(rect.x, rect.y + radius);
        PolygonLineTo(rect.x + lineWidth, rect.y + radius);
        for (int i = 3; i >= 0; --i)
            arc(kCorners[i], radius - lineWidth, true);
    }
    PolygonDraw(colour, blend, alpha);
}

void sdBitmap::DrawPartiallyRoundedRect(const sdFloatRect& rect, float radius, unsigned int cornerMask,
                                        unsigned int colour, int blend, unsigned char alpha, float precision)
{
    PolygonBegin();
    for (int i = 0; i < 4; ++i) {
        const Corner& c = kCorners[i];
        // Bits follow the order of kCorners: 1 is top-left, 2 top-right, 4 bottom-right and 8
        // bottom-left, so a mask of 3 rounds the two top corners.
        if (cornerMask & (1u << i))
            PolygonArc(c.sx ? rect.x + rect.w - radius : rect.x + radius,
                       c.sy ? rect.y + rect.h - radius : rect.y + radius, radius, c.from, c.to, false, precision);
        else
            PolygonLineTo(c.sx ? rect.x + rect.w : rect.x, c.sy ? rect.y + rect.h : rect.y);
    }
    PolygonDraw(colour, blend, alpha);
}

void sdBitmap::LinesBegin(float width)
{
    PolygonBegin();
    if (!vector_state)
        return;
    vector_state->halfWidth = width * 0.5f * surface->dpi_scale_f;
    vector_state->startPending = true;
    vector_state->hasSegments = false;
}

void sdBitmap::LinesBegin(float x, float y, float width)
{
    LinesBegin(width);
    LinesMoveTo(x, y);
}

void sdBitmap::LinesMoveTo(float x, float y)
{
    if (!vector_state || !finite(x, y))
        return;
    vector_state->penX = x * surface->dpi_scale_f;
    vector_state->penY = y * surface->dpi_scale_f;
    vector_state->startPending = false;
}

// Adds the segment from the pen as a separate rectangle, without joins or caps. The pen moves even
// when the segment is too short or there was no pen before.
void sdBitmap::LinesLineTo(float x, float y)
{
    if (!vector_state || !finite(x, y))
        return;
    sdVectorState& v = *vector_state;
    const float px = x * surface->dpi_scale_f, py = y * surface->dpi_scale_f;
    const float ax = v.penX - float(v.originX), ay = v.penY - float(v.originY);
    const float bx = px - float(v.originX), by = py - float(v.originY);
    const bool hadPen = !v.startPending;
    v.penX = px;
    v.penY = py;
    v.startPending = false;
    const float dx = bx - ax, dy = by - ay;
    if (!hadPen || (std::fabs(dx) < 0.001f && std::fabs(dy) < 0.001f))
        return;
    // Scales the perpendicular of the segment to half the line width: from (0, 0) to (10, 0) with
    // halfWidth 2, ny is about 2 and the corners lie 2 pixels to each side. Each quadrilateral
    // winds the same way whatever its direction, so overlaps merge instead of cancelling.
    const float f = v.halfWidth * sdFastInvSqrt(dx * dx + dy * dy);
    const float nx = -dy * f, ny = dx * f;
    const float quad[4][2] = {{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}};
    // All four corners are tested before the first is sent, so a segment is added whole or not at
    // all.
    for (const auto& p : quad)
        if (!finite(p[0], p[1]))
            return;
    v.startPending = true; // each quadrilateral is a contour of its own
    for (const auto& p : quad)
        lineToPixel(p[0], p[1]);
    v.startPending = false;
    v.hasSegments = true;
}

void sdBitmap::LinesDraw(unsigned int colour, int blend, unsigned char alpha)
{
    // Without a segment the rasterizer may still hold the previous shape, and a draw would paint
    // it again.
    if (vector_state && vector_state->hasSegments)
        PolygonDraw(colour, blend, alpha);
}

void sdBitmap::DrawFormula(bool filled, const sdRect& rect, float, float divisor, float, float offset,
                           const float* values, unsigned int colour, int blend, unsigned char alpha)
{
    // The last point repeats values[rect.w]: a negative width would read before the array.
    if (rect.w < 0 || !values || !surface)
        return;
    const float left = float(rect.x), right = float(int64_t(rect.x) + rect.w);
    const float base = float(rect.y) + offset;
    // Reads values[0] to values[rect.w], so the array needs rect.w + 1 entries. For a width of
    // 100, i runs to 101 and the last point repeats values[100] one unit further right.
    auto curve = [&](int64_t i) { return values[std::min<int64_t>(i, rect.w)] / divisor + base; };
    const int64_t points = int64_t(rect.w) + 2;
    if (filled) {
        PolygonBegin();
        PolygonLineTo(right, base);
        PolygonLineTo(left, base);
        for (int64_t i = 0; i < points; ++i)
            PolygonLineTo(left + float(i), curve(i));
        PolygonDraw(colour, blend, alpha);
        return;
    }
    LinesBegin(left, curve(0), 1.6f);
    for (int64_t i = 0; i < points; ++i)
        LinesLineTo(left + float(i), curve(i));
    LinesDraw(colour, blend, alpha);
}

void sdBitmap::DrawFilledCircle(float x, float y, float radius, unsigned int colour, int blend, unsigned char alpha)
{
    if (!surface || !finite(x, y) || std::isnan(radius))
        return;
    const float r = radius * surface->dpi_scale_f;
    if (r <= 1.0f) {
        drawDot(x, y, r, colour, blend, alpha);
        return;
    }
    // Quarter-pixel steps of the scaled radius: 2.6 gives e = 10, a mask of radius 2.5. The
    // polygon path gets the unscaled radius, since PolygonLineTo applies the scale itself.
    const int e = *sdTruncLimited(r * 4.0f, 0, kPixelLimit);
    if (e >= kCircleMaskCount) {
        DrawPolyCircle(x, y, radius, radius, colour, blend, alpha, -1.0f, -1);
        return;
    }
    drawMaskCircle(x, y, e, colour, blend, alpha);
}

void sdBitmap::drawDot(float x, float y, float r, unsigned int colour, int blend, unsigned char alpha)
{
    const float s = surface->dpi_scale_f;
    // 16.16 fixed point, moved back by half a pixel so that the dot is shared out between pixel
    // centres. At x = 10.5 px is 10 and fx is 0, so the column to the right gets no weight.
    const int32_t fixedX = *sdTruncLimited(x * s * 65536.0f, -kPixelLimit, kPixelLimit) - 32767;
    const int32_t fixedY = *sdTruncLimited(y * s * 65536.0f, -kPixelLimit, kPixelLimit) - 32767;
    const int px = fixedX >> 16, py = fixedY >> 16;
    const int64_t fx = (fixedX >> 8) & 0xFF, fy = fixedY & 0xFFFF;
    // A negative radius weighs nothing.
    const int64_t a = (int64_t(*sdTruncLimited(r * 256.0f, 0, 256)) * alpha) >> 8;
    const int64_t top = (a * (65535 - fy)) >> 8;
    const int weights[4] = {int((top * (255 - fx)) >> 16), int((top * fx) >> 16), int((a * fy * (255 - fx)) >> 24),
                            int((a * fy * fx) >> 24)};
    for (int i = 0; i < 4; ++i) {
        const int cx = px + (i & 1), cy = py + (i >> 1);
        if (cx < surface->clip_x1 || cx >= surface->clip_x2 || cy < surface->clip_y1 || cy >= surface->clip_y2)
            continue;
        uint32_t& p = surface->bits[size_t(cy) * surface->w + cx];
        const int w = weights[i];
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int(shapeChannel(p, shift)), c = int(shapeChannel(colour, shift));
            int v;
            switch (blend) {
            case SD_BLEND_ADD:
                v = std::min(255, d + ((c * w + (shift == 8 ? 0 : 255)) >> 8));
                break;
            case SD_BLEND_MUL:
                v = (d * c) >> 8;
                break;
            case SD_BLEND_SCREEN:
                // 65791 is 65536 + 255; the extra 255 makes up for the truncating shift without
                // changing a pixel of weight 0: 255 - d comes back exactly.
                v = 255 - (((255 - d) * (65791 - w * c)) >> 16);
                break;
            default:
                v = d + ((w * (c - d)) >> 8);
                break;
            }
            out |= uint32_t(v & 0xFF) << shift;
        }
        int newAlpha;
        switch (blend) {
        case SD_BLEND_ADD:
            newAlpha = 0;
            break;
        case SD_BLEND_MUL:
        case SD_BLEND_SCREEN:
            newAlpha = w;
            break;
        default:
            newAlpha = 255 - (((255 - w) * (255 - int(p >> 24))) >> 8);
            break;
        }
        p = out | uint32_t(newAlpha & 0xFF) << 24;
    }
}

// Builds the masks for radius e / 4 on first use and keeps them in the table, which owns them. If
// the scratch surface cannot be made, the entry stays null and a later call tries again.
const sdCircleMask* sdBitmap::circleMask(int e)
{
    if (!circle_masks)
        circle_masks = new sdCircleMask* [kCircleMaskCount] {};
    if (circle_masks[e])
        return circle_masks[e];
    auto mask = std::make_unique<sdCircleMask>();
    const float u = float(e) / 4.0f;
    mask->g = e / 4 + 1;
    // Large enough for all sixteen shifts without touching the neighbouring mask: e = 10 gives g =
    // 3 and v = 7, and a radius of 2.5 around 3 to 3.75 spans 0.5 to 6.25.
    mask->v = 2 * mask->g + 1;
    const int v = mask->v;
    sdBitmap scratch;
    scratch.Create(v, 16 * v, 0);
    if (!scratch.surface)
        return nullptr;
    for (int k = 0; k < 16; ++k)
        scratch.DrawPolyCircle(float(mask->g) + float(k % 4) / 4.0f, float(k * v + mask->g) + float(k / 4) / 4.0f, u, u,
                               0xFFFFFF, SD_BLEND_COPY, 255, -1.0f, -1);
    mask->bytes = std::make_unique<uint8_t[]>(size_t(v) * 16 * v);
    for (int i = 0; i < v * 16 * v; ++i)
        mask->bytes[i] = uint8_t(shapeChannel(scratch.surface->bits[i], 8));
    ++masksMade;
    circle_masks[e] = mask.release();
    return circle_masks[e];
}

void sdBitmap::drawMaskCircle(float x, float y, int e, unsigned int colour, int blend, unsigned char alpha)
{
    const sdCircleMask* mask = circleMask(e);
    if (!mask)
        return;
    const float s = surface->dpi_scale_f;
    // A finite point may still scale to infinity, whose fraction below would be NaN.
    const float limit = float(kPixelLimit);
    const float cx = std::clamp(x * s, -limit, limit), cy = std::clamp(y * s, -limit, limit);
    const float floorX = std::floor(cx), floorY = std::floor(cy);
    // A fraction just below 1 may round up to a whole quarter.
    const int fx = std::min(3, *sdTruncLimited((cx - floorX) * 4.0f, 0, 3));
    const int fy = std::min(3, *sdTruncLimited((cy - floorY) * 4.0f, 0, 3));
    const int v = mask->v;
    const int left = *sdTruncLimited(floorX, -kPixelLimit, kPixelLimit) - mask->g;
    const int top = *sdTruncLimited(floorY, -kPixelLimit, kPixelLimit) - mask->g;
    const uint8_t* bytes = mask->bytes.get() + size_t(fx + 4 * fy) * v * v;
    SGFX32_HLINEG blender;
    uint32_t drawColour = (colour & 0xFFFFFF) | uint32_t(alpha) << 24;
    switch (blend) {
    case SD_BLEND_SCREEN:
        blender = sgfx32_hlineg_screen;
        break;
    case SD_BLEND_MUL:
        blender = sgfx32_hlineg_mul;
        break;
    case SD_BLEND_ADD:
        blender = sgfx32_hlineg_add;
        drawColour = uint32_t(alpha) << 24;
        // The add blender gets a colour already multiplied by alpha: 200 at alpha 128 becomes 100.
        for (int shift = 0; shift < 24; shift += 8)
            drawColour |= ((shapeChannel(colour, shift) * alpha) >> 8) << shift;
        break;
    default:
        blender = sgfx32_hlineg_alpha;
        break;
    }
    surface->color = drawColour;
    // Where the clip cuts the mask, the same columns and rows are skipped in its bytes: left = -2
    // against a clip at 0 starts two bytes into each mask row.
    const int x1 = std::max(left, surface->clip_x1), x2 = std::min(left + v, surface->clip_x2);
    const int y1 = std::max(top, surface->clip_y1), y2 = std::min(top + v, surface->clip_y2);
    for (int row = y1; row < y2; ++row)
        blender(surface, surface->bits + size_t(row) * surface->w + x1, bytes + size_t(row - top) * v + (x1 - left),
                x2 - x1);
}

void sdBitmap::Process(float saturation, float contrast, float brightness, float gainR, float gainG, float gainB,
                       float offsetR, float offsetG, float offsetB)
{
    // Non-finite arguments fall back to the value that changes nothing. The products and sums
    // below therefore cannot be NaN, which the dereferenced sdTruncLimited results rely on.
    auto orIdentity = [](float v, float identity) { return std::isfinite(v) ? v : identity; };
    saturation = orIdentity(saturation, 0.0f);
    contrast = orIdentity(contrast, 1.0f);
    brightness = orIdentity(brightness, 0.0f);
    // Ordered blue, green, red, so that index c matches the byte at shift 8 * c.
    const float gains[3] = {orIdentity(gainB, 1.0f), orIdentity(gainG, 1.0f), orIdentity(gainR, 1.0f)};
    const float offsets[3] = {orIdentity(offsetB, 0.0f), orIdentity(offsetG, 0.0f), orIdentity(offsetR, 0.0f)};
    if (!surface || surface->w <= 0 || surface->h <= 0)
        return;
    if (saturation == 0 && contrast == 1 && brightness == 0 && gains[0] == 1 && gains[1] == 1 && gains[2] == 1 &&
        offsets[0] == 0 && offsets[1] == 0 && offsets[2] == 0)
        return;
    // Far beyond any factor that leaves a channel inside 0 .. 255, and far from overflow in 64 bits.
    constexpr int32_t kFactorLimit = 1 << 24;
    int64_t gain[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        gain[c] = *sdTruncLimited(gains[c] * contrast * 256.0f, -kFactorLimit, kFactorLimit);
        // Offsets and brightness are fractions of the full range: 0.1 adds 25. With contrast 1.5
        // the gain is 384, and a channel of 100 becomes 25 + 150 = 175.
        offset[c] = *sdTruncLimited((offsets[c] + brightness) * 256.0f, -kFactorLimit, kFactorLimit);
    }
    const int64_t k = *sdTruncLimited(saturation * -256.0f, -kFactorLimit, kFactorLimit);
    const size_t n = size_t(surface->w) * size_t(surface->h);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = surface->bits[i];
        // The weights add up to 256, so a grey pixel keeps its level; blue does not count.
        const int64_t luma = (72 * int64_t(shapeChannel(p, 16)) + 184 * int64_t(shapeChannel(p, 8))) >> 8;
        uint32_t out = p & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            int64_t v = shapeChannel(p, 8 * c);
            if (saturation != 0)
                v += ((luma - v) * k) >> 8;
            v = std::clamp<int64_t>(offset[c] + ((gain[c] * v) >> 8), 0, 255);
            out |= uint32_t(v) << (8 * c);
        }
        surface->bits[i] = out;
    }
}
