/*
 * Checks the bitmap class by drawing into small surfaces and reading the raw 32-bit pixels back.
 * Resampling and scaled drawing are compared pixel by pixel with slow reference functions that
 * restate the arithmetic with wider types; the other tests use hand-computed colours, positions or
 * pixel counts. Drawing calls and clip rectangles take logical units, which the DPI scale
 * multiplies, while the pixel helpers and the surface fields work in physical pixels. Tests that
 * compare exact colours mostly draw with SD_BLEND_COPY, alpha 255 and 0x808080, a combination that
 * passes source pixels through unchanged.
 */
#include "raster/Bitmap.h"

#include "tests/raster/PixelTestHelpers.h"
#include "tests/raster/RasterTestImages.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using RasterTest::fillRandom;

// Coordinates are physical pixels whatever the DPI scale. Rows are taken to follow one another
// with no padding, and nothing checks the range, so callers must stay inside the bitmap.
uint32_t at(const sdBitmap& b, int x, int y)
{
    return b._access_bits()[size_t(y) * b.GetWidth() + x];
}

// The right and bottom bounds are exclusive. A pixel counts if any of its 32 bits is set, so black
// with alpha counts as drawn.
int countNonZero(const sdBitmap& b, int x1, int y1, int x2, int y2)
{
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            n += at(b, x, y) != 0;
    return n;
}

TEST(Bitmap, CreateAndDpiScale)
{
    sdBitmap b;
    // With no source pixels the surface allocates its own, and they must start as zero because the
    // later counts rely on it.
    b.Create(10, 10, 1, nullptr, -1, 0);
    ASSERT_NE(b.surface, nullptr);
    EXPECT_EQ(b.surface->flags, SGFX32_ALPHA | SGFX32_OWN_SURFACE | SGFX32_OWN_BITS);
    EXPECT_EQ(countNonZero(b, 0, 0, 10, 10), 0);
    EXPECT_EQ(b.GetDPIWidth(), 10);
    b.SetDPIScaling(2.0f);
    EXPECT_EQ(b.GetDPIWidth(), 5);
    // The rectangle is logical: at scale 2, position 1 and size 2 become pixels 2 to 5 on both
    // axes.
    b.DrawFilledRect(sdRect{1, 1, 2, 2}, 0x12345678);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(at(b, x, y), x >= 2 && x < 6 && y >= 2 && y < 6 ? 0x12345678u : 0u) << x << "," << y;
    b.SetDPIScaling(1.5f);
    // The scale is stored as an integer in units of 1/1024: 1.5 * 1024 = 1536.
    EXPECT_EQ(b.surface->dpi_scale, 1536);
    EXPECT_EQ(b.GetDPIScaling(), 1.5f);
    b.SetDPIScaling(0.0f); // ignored: it would divide every size by zero
    EXPECT_EQ(b.surface->dpi_scale, 1536);
    // Without a surface there is nowhere to keep a scale, so setting one has no effect and the
    // getters fall back to 1 and 0.
    sdBitmap empty;
    empty.SetDPIScaling(2.0f);
    EXPECT_EQ(empty.GetDPIScaling(), 1.0f);
    EXPECT_EQ(empty.GetDPIWidth(), 0);
    EXPECT_EQ(empty._access_bits(), nullptr);
}

TEST(Bitmap, CreateFromSourceFormats)
{
    struct Case
    {
        int format;
        std::vector<uint8_t> bytes; // two pixels per row, pitch 3 pixels
        uint32_t first, second;
    };
    // Bytes go into the pixel from the lowest upwards. Format 1 leaves the top byte zero, format 2
    // keeps the second byte of each pair, so 0, 1 gives 1, and format 3 repeats its one byte in
    // three channels.
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}, 0x04030201, 0x08070605},
        {1, {1, 2, 3, 4, 5, 6, 0, 0, 0}, 0x00030201, 0x00060504},
        {2, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 0, 0, 0}, 0x00030201, 0x00060504},
        {3, {7, 9, 0}, 0x00070707, 0x00090909},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The row is doubled and the checks read row 1. If the pitch of 3 were ignored, that row
        // would start on the padding pixel and come out wrong.
        std::vector<uint8_t> two = c.bytes;
        two.insert(two.end(), c.bytes.begin(), c.bytes.end());
        sdBitmap b;
        b.Create(2, 2, 1, two.data(), 3, c.format);
        ASSERT_NE(b.surface, nullptr);
        EXPECT_EQ(b.surface->flags, SGFX32_OWN_SURFACE | SGFX32_OWN_BITS);
        EXPECT_EQ(at(b, 0, 1), c.first);
        EXPECT_EQ(at(b, 1, 1), c.second);
    }
    sdBitmap unknown;
    const uint8_t px[4] = {};
    unknown.Create(1, 1, 0, px, -1, 4);
    EXPECT_EQ(unknown.surface, nullptr);

    std::vector<uint32_t> foreign(6, 0);
    sdBitmap wrap;
    // This surface draws straight into the caller's array, and SGFX32_OWN_BITS is missing from its
    // flags, so Free must leave the array alone. Pixel (1, 1) of a 3 wide image is index 1 * 3 + 1
    // = 4.
    wrap.Create(3, 2, 0x2 | SGFX32_ALPHA, foreign.data(), -1, 0);
    EXPECT_EQ(wrap._access_bits(), foreign.data());
    EXPECT_EQ(wrap.surface->flags, SGFX32_ALPHA | SGFX32_OWN_SURFACE);
    wrap.DrawFilledRect(sdRect{1, 1, 1, 1}, 7);
    EXPECT_EQ(foreign[4], 7u);
    wrap.Free(); // the caller's pixels stay
    EXPECT_EQ(foreign[4], 7u);
}

TEST(Bitmap, CloneHalfAndLoad)
{
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        sdBitmap src;
        src.Create(13, 7, 1); // odd sizes: a logical copy at scale 2 would miss the last column and row
        src.SetDPIScaling(scale);
        fillRandom(src, 5);
        sdBitmap copy;
        copy.CreateClone(src);
        ASSERT_EQ(copy.GetWidth(), 13);
        EXPECT_EQ(copy.GetDPIScaling(), scale);
        EXPECT_EQ(copy.surface->flags & SGFX32_ALPHA, SGFX32_ALPHA);
        // Compares all 13 * 7 physical pixels, so a clone that copied just the logical size would
        // fail at scale 2.
        EXPECT_EQ(std::memcmp(copy._access_bits(), src._access_bits(), 13 * 7 * 4), 0);
        sdBitmap padded;
        // The requested size is in pixels: the extra column is filled with zero and the rows past
        // the fourth are cut off.
        padded.CreateClone(src, 14, 4);
        EXPECT_EQ(at(padded, 12, 3), at(src, 12, 3));
        EXPECT_EQ(at(padded, 13, 0), 0u);
    }
    sdBitmap b;
    b.Create(5, 4, 1);
    b.DrawFilledRect(sdRect{0, 0, 2, 2}, 0x40404040);
    // Each 2 x 2 block becomes one pixel and the odd fifth column is dropped, so 5 x 4 gives 2 x
    // 2. The filled block averages to its own colour.
    b.Half();
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(at(b, 0, 0), 0x40404040u);
    EXPECT_EQ(at(b, 1, 0), 0u);

    const auto file = RasterTest::tgaFile(2, 1, {0x11223344, 0x55667788});
    EXPECT_TRUE(b.Load(int(file.size()), file.data()));
    EXPECT_EQ(at(b, 1, 0), 0x55667788u);
    const uint8_t junk[] = {9, 9, 9};
    // A failed load does not keep the previous image: the bitmap ends up without a surface.
    EXPECT_FALSE(b.Load(3, junk));
    EXPECT_EQ(b.surface, nullptr);
}

// The bilinear rule in double precision: positions and weights from exact fractions, truncated the same way.
uint32_t referenceBilinear(const std::vector<uint32_t>& src, int sw, int sh, int w, int h, int c, int r)
{
    // Steps are 16.16 fixed point, rounded down once and then multiplied. For 7 to 13 columns the
    // step is 35288, so column 2 sits at 70576: source column 1 with a weight of 5040 / 65536.
    const int64_t xstep = int64_t(std::floor(double(sw) * 65536.0 / w));
    const int64_t ystep = int64_t(std::floor(double(sh) * 65536.0 / h));
    const double sx = double(c) * double(xstep), sy = double(r) * double(ystep);
    const int col0 = int(std::floor(sx / 65536.0)), row0 = int(std::floor(sy / 65536.0));
    const double fx = sx - col0 * 65536.0, fy = sy - row0 * 65536.0;
    // The last column and row have no neighbour to blend with, so they use themselves; otherwise
    // the lookup would leave the row or the array. With fy at 0 the second row has no weight, so
    // leaving it out changes nothing.
    const int col1 = col0 == sw - 1 ? col0 : col0 + 1;
    const int row1 = row0 == sh - 1 || fy == 0 ? row0 : row0 + 1;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        auto p = [&](int y, int x) { return double((src[size_t(y) * sw + x] >> shift) & 0xFF); };
        // Floor rounds negative differences downwards, as an arithmetic shift does. Going from 13
        // to 10 at half weight gives -1.5, floored to -2, so the result is 11; a plain cast to int
        // would give 12.
        const double top = p(row0, col0) + std::floor((p(row0, col1) - p(row0, col0)) * fx / 65536.0);
        const double bottom = p(row1, col0) + std::floor((p(row1, col1) - p(row1, col0)) * fx / 65536.0);
        out |= uint32_t(top + std::floor((bottom - top) * fy / 65536.0)) << shift;
    }
    return out;
}

TEST(Bitmap, CloneOfItselfDropsTheOpenShape)
{
    // The shape was begun on the pixels the clone replaced: it draws nothing rather than into freed memory.
    sdBitmap b;
    b.Create(8, 8, 1);
    b.PolygonBegin(0, 0);
    // Cloning a bitmap onto itself replaces its pixel storage, so the shape begun above must be
    // forgotten. The line and draw calls that follow still have to be harmless without an open
    // shape.
    b.CreateClone(b);
    b.PolygonLineTo(8, 0);
    b.PolygonLineTo(8, 8);
    b.PolygonDraw(0xFFFFFF, 0, 255);
    EXPECT_EQ(countNonZero(b, 0, 0, 8, 8), 0);
    // A shape begun after the clone draws.
    b.PolygonBegin(0, 0);
    b.PolygonLineTo(8, 0);
    b.PolygonLineTo(8, 8);
    b.PolygonDraw(0xFFFFFF, 0, 255);
    // The triangle covers half of the 64 pixels, about 32; the lower limit leaves room for how its
    // slanted edge is covered.
    EXPECT_GT(countNonZero(b, 0, 0, 8, 8), 20);
}

TEST(Bitmap, ResizeHighQualityMatchesTheReference)
{
    struct Case
    {
        int sw, sh, w, h;
        int halvedW; // the width before resampling
    };
    // 400 halves to 200 and 100 and stops, since 50 is below 90. The second case enlarges. In the
    // third, the last column's position, 29999 * 87381, exceeds a signed 32-bit integer. In the
    // last, 9 x 9 halves once to 4 x 4, and only the height is left to resample.
    const Case cases[] = {{400, 400, 90, 90, 100}, {7, 5, 13, 9, 7}, {40000, 1, 30000, 1, 40000}, {9, 9, 4, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
        sdBitmap b;
        b.Create(c.sw, c.sh, 1);
        fillRandom(b, uint32_t(c.sw));
        // What the resampling reads: the bitmap after the halvings.
        sdBitmap halved;
        halved.CreateClone(b);
        // Halving goes on only while both sides stay at least as large as the target, so one side
        // that is already close stops it for both.
        while (halved.GetWidth() / 2 >= c.w && halved.GetHeight() / 2 >= c.h)
            halved.Half();
        ASSERT_EQ(halved.GetWidth(), c.halvedW);
        const std::vector<uint32_t> src(halved._access_bits(),
                                        halved._access_bits() + size_t(halved.GetWidth()) * halved.GetHeight());
        // A scale of 2 shows that Resize takes its size in pixels and leaves the result at scale
        // 1.
        b.SetDPIScaling(2.0f);
        b.Resize(c.w, c.h, true);
        ASSERT_EQ(b.GetWidth(), c.w);
        ASSERT_EQ(b.GetHeight(), c.h);
        EXPECT_EQ(b.GetDPIScaling(), 1.0f);
        EXPECT_EQ(b.surface->flags & SGFX32_ALPHA, SGFX32_ALPHA);
        for (int r = 0; r < c.h; ++r)
            for (int col = 0; col < c.w; ++col)
                ASSERT_EQ(at(b, col, r),
                          referenceBilinear(src, halved.GetWidth(), halved.GetHeight(), c.w, c.h, col, r))
                    << col << "," << r;
    }
}

TEST(Bitmap, ResizeLeavesInvalidAndEqualSizesAlone)
{
    sdBitmap b;
    b.Create(6, 4, 0);
    fillRandom(b, 3);
    const std::vector<uint32_t> before(b._access_bits(), b._access_bits() + 24);
    // Zero and negative sizes are refused and the current size is a no-op, in both quality modes.
    // Comparing the pixels also catches a needless resampling that would keep the size but change
    // the contents.
    for (auto [w, h] : {std::pair{0, 0}, {-1, 4}, {6, 0}, {6, 4}})
        for (bool hq : {true, false}) {
            b.Resize(w, h, hq);
            ASSERT_EQ(b.GetWidth(), 6);
            ASSERT_EQ(std::memcmp(b._access_bits(), before.data(), 24 * 4), 0) << w << "x" << h;
        }
}

// Nearest-neighbour drawing per destination pixel, straight from the rule.
void referenceScaledDraw(std::vector<uint32_t>& dst, int dw, const std::vector<uint32_t>& src, int sw, int sh, sdRect d,
                         sdRect s, int cx1, int cy1, int cx2, int cy2)
{
    // A negative source origin moves to 0 without shortening the width: x -5 with width 10 reads
    // columns 0 to 9. Only the far edge cuts the size.
    const int x0 = std::clamp(s.x, 0, sw), y0 = std::clamp(s.y, 0, sh);
    const int cutW = std::min(s.w, sw - x0), cutH = std::min(s.h, sh - y0);
    if (cutW < 1 || cutH < 1 || d.w < 1 || d.h < 1)
        return;
    for (int y = std::max(d.y, cy1); y < std::min(d.y + d.h, cy2); ++y)
        for (int x = std::max(d.x, cx1); x < std::min(d.x + d.w, cx2); ++x) {
            // The step comes from the cut source size and the full destination size, and positions
            // count from d.x rather than from the clip edge. Clipping therefore hides pixels
            // without shifting the sampling. Two source columns over 8 pixels give a step of
            // 16384, so pixel 4 is the first to read the second column.
            const int64_t fx = int64_t(x0) * 65536 + int64_t(x - d.x) * (int64_t(cutW) * 65536 / d.w);
            const int64_t fy = int64_t(y0) * 65536 + int64_t(y - d.y) * (int64_t(cutH) * 65536 / d.h);
            dst[size_t(y) * dw + x] = src[size_t(fy >> 16) * sw + size_t(fx >> 16)];
        }
}

TEST(Bitmap, ScaledDrawEqualsTheReferenceSampler)
{
    // The constant seed repeats the sequence of rectangles from run to run, so a trial number in a
    // failure message can be found again.
    std::mt19937 rng(11);
    sdBitmap src;
    src.Create(17, 13, 0);
    fillRandom(src, 17);
    const std::vector<uint32_t> srcPixels(src._access_bits(), src._access_bits() + 17 * 13);
    for (int trial = 0; trial < 300; ++trial) {
        sdBitmap dst;
        dst.Create(40, 30, 0);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const sdRect d{pick(-10, 35), pick(-10, 25), pick(0, 50), pick(0, 40)};
        const sdRect s{pick(-5, 20), pick(-5, 15), pick(0, 25), pick(0, 20)};
        // Equal sizes need no scaling, so such trials are left out of this comparison.
        if (d.w == s.w && d.h == s.h)
            continue;
        const sdRect clip{pick(0, 20), pick(0, 15), pick(0, 40), pick(0, 30)};
        dst.SetClipRect(clip);
        std::vector<uint32_t> expected(40 * 30 + 1, 0);
        // The clip is read back from the surface, already cut to the bitmap; the requested one may
        // reach column 60, where the reference would write outside its array.
        referenceScaledDraw(expected, 40, srcPixels, 17, 13, d, s, dst.surface->clip_x1, dst.surface->clip_y1,
                            dst.surface->clip_x2, dst.surface->clip_y2);
        dst.Draw(src, d, s, SD_BLEND_COPY, 255, 0x808080);
        ASSERT_EQ(std::memcmp(dst._access_bits(), expected.data(), 40 * 30 * 4), 0)
            << "trial " << trial << " d " << d.x << "," << d.y << "," << d.w << "," << d.h << " s " << s.x << "," << s.y
            << "," << s.w << "," << s.h;
    }
}

TEST(Bitmap, ScaledDrawShrinkingPast32768To1ReadsInsideTheRow)
{
    // Steps of more than 32768 source columns per pixel.
    struct Case
    {
        int sourceWidth;
        sdRect d, s;
    };
    // In the first case a step is 70000 / 2 = 35000 columns, which in 16.16 is 2293760000 and too
    // large for a signed 32-bit integer. The second steps by 23330 columns, but its third pixel
    // stands at 46660 columns past the start, so the position overflows instead.
    const Case cases[] = {
        {70000, {0, 0, 2, 1}, {0, 0, 70000, 1}}, {70000, {1, 0, 3, 1}, {5, 0, 69990, 1}},
        {65537, {0, 0, 1, 1}, {0, 0, 65537, 1}}, {98305, {-1, 0, 4, 1}, {0, 0, 98305, 1}},
        {40000, {0, 0, 1, 1}, {0, 0, 40000, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceWidth);
        sdBitmap src;
        src.Create(c.sourceWidth, 1, 0);
        // Each pixel stores its own column number, so a mismatch shows directly which source
        // column was read.
        for (int i = 0; i < c.sourceWidth; ++i)
            src._access_bits()[i] = 0xFF000000u | uint32_t(i);
        const std::vector<uint32_t> srcPixels(src._access_bits(), src._access_bits() + c.sourceWidth);
        sdBitmap dst;
        dst.Create(5, 1, 0);
        std::vector<uint32_t> expected(5, 0);
        referenceScaledDraw(expected, 5, srcPixels, c.sourceWidth, 1, c.d, c.s, 0, 0, 5, 1);
        dst.Draw(src, c.d, c.s, SD_BLEND_COPY, 255, 0x808080);
        EXPECT_EQ(std::vector<uint32_t>(dst._access_bits(), dst._access_bits() + 5), expected);
    }
}

TEST(Bitmap, ScaledDrawOfASourceCutToNothingDrawsNothing)
{
    sdBitmap src;
    src.Create(4, 4, 0);
    fillRandom(src, 1);
    // The origins lie just past the right edge, just past the bottom edge, and beyond both. None
    // leaves a source pixel, so the destination must stay at zero.
    for (const sdRect s : {sdRect{4, 0, 3, 4}, sdRect{0, 4, 4, 3}, sdRect{9, 9, 2, 2}}) {
        sdBitmap dst;
        dst.Create(10, 10, 0);
        dst.Draw(src, sdRect{0, 0, 10, 10}, s, SD_BLEND_COPY, 255, 0x808080);
        EXPECT_EQ(countNonZero(dst, 0, 0, 10, 10), 0) << s.x << "," << s.y;
    }
    // Past the right edge: the inside part is stretched over the whole width.
    sdBitmap dst;
    dst.Create(8, 1, 0);
    src.Create(4, 1, 0);
    for (int i = 0; i < 4; ++i)
        src._access_bits()[i] = uint32_t(i + 1);
    // Columns 2 to 7 are asked for but only 2 and 3 exist. Those two are spread over 8 pixels,
    // four each, giving the values 3 and 4.
    dst.Draw(src, sdRect{0, 0, 8, 1}, sdRect{2, 0, 6, 1}, SD_BLEND_COPY, 255, 0x808080);
    const uint32_t expected[8] = {3, 3, 3, 3, 4, 4, 4, 4};
    EXPECT_EQ(std::memcmp(dst._access_bits(), expected, sizeof expected), 0);
}

TEST(Bitmap, TileResizeCornersEdgesAndCentre)
{
    // A 30 x 30 frame whose every pixel tells its source position; the centre pixel (10, 10) is opaque.
    sdBitmap frame;
    frame.Create(30, 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            frame._access_bits()[y * 30 + x] = 0xFF000000u | uint32_t(y << 8 | x);
    {
        sdBitmap dst;
        dst.Create(100, 40, 0);
        // The frame is cut into thirds of 10 pixels. Corners are copied once, edges repeat their
        // middle third, and the centre is filled with the colour of pixel (10, 10) instead of
        // being tiled, which is why it is uniform.
        dst.DrawTileResize(frame, sdRect{0, 0, 100, 40}, sdRect{0, 0, 30, 30}, SD_BLEND_COPY, 255, 0x808080);
        EXPECT_EQ(at(dst, 9, 9), 0xFF000909u);   // top-left corner
        EXPECT_EQ(at(dst, 99, 39), 0xFF001D1Du); // bottom-right corner: source (29, 29)
        EXPECT_EQ(at(dst, 90, 0), 0xFF000014u);  // top-right corner starts at source column 20
        for (int tile = 0; tile < 8; ++tile)     // the top edge: eight tiles of columns 10..19
            EXPECT_EQ(at(dst, 10 + 10 * tile, 3), 0xFF00030Au) << tile;
        EXPECT_EQ(at(dst, 89, 3), 0xFF000313u);
        EXPECT_EQ(at(dst, 0, 30), 0xFF001400u);  // bottom-left corner
        EXPECT_EQ(at(dst, 95, 15), 0xFF000F19u); // right edge: source column 25, row 10 + 5
        // The centre: one flat colour, 80 x 20.
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 90; ++x)
                ASSERT_EQ(at(dst, x, y), 0xFF000A0Au) << x << "," << y;
    }
    {
        sdBitmap dst;
        dst.Create(15, 40, 0);
        // Two corners of 10 do not fit into 15 columns, so they shrink to 8 and 7. The right one
        // keeps its outer side, starting at source column 30 - 7 = 23, or 0x17. The height of 40
        // still has room for the side edges.
        dst.DrawTileResize(frame, sdRect{0, 0, 15, 40}, sdRect{0, 0, 30, 30}, SD_BLEND_COPY, 255, 0x808080);
        EXPECT_EQ(at(dst, 7, 0), 0xFF000007u); // left corner: 8 columns
        EXPECT_EQ(at(dst, 8, 0), 0xFF000017u); // right corner: from source column 23, 7 columns
        EXPECT_EQ(at(dst, 14, 0), 0xFF00001Du);
        EXPECT_EQ(at(dst, 7, 15), 0xFF000F07u); // left edge, no centre
        EXPECT_EQ(at(dst, 8, 15), 0xFF000F17u);
    }
    {
        // Sources under 3 pixels have no middle part to repeat.
        sdBitmap tiny, dst;
        tiny.Create(2, 2, 0);
        dst.Create(20, 20, 0);
        dst.DrawTileResize(tiny, sdRect{0, 0, 20, 20}, sdRect{0, 0, 2, 2}, SD_BLEND_COPY, 255, 0x808080);
        EXPECT_EQ(countNonZero(dst, 0, 0, 20, 20), 0);
    }
}

TEST(Bitmap, GradientFill)
{
    sdBitmap b;
    b.Create(4, 100, 0);
    sdRect clip{0, 50, 4, 50};
    b.SetClipRect(clip);
    // Alpha runs from 0 to 255 over the whole rectangle, not over its visible half. Row 50
    // therefore gets 255 * 50 / 100, cut to 127; restarting at the clip edge would give 0.
    b.DrawFilledRect(sdRect{0, 0, 4, 100}, 0xFFFFFF, SD_BLEND_ALPHA, 0, 255);
    // The first visible row starts at alpha 127 and the last nears 255.
    EXPECT_EQ(at(b, 0, 49), 0u);
    const uint32_t first = at(b, 0, 50), last = at(b, 0, 99);
    sdBitmap flat;
    flat.Create(1, 1, 0);
    // A flat fill at alpha 127 supplies the expected colour, so the check does not depend on how
    // blending rounds.
    flat.DrawFilledRect(sdRect{0, 0, 1, 1}, 0xFFFFFF, SD_BLEND_ALPHA, 127);
    EXPECT_EQ(first, at(flat, 0, 0));
    EXPECT_GT(last & 0xFF, 250u);
    // No height: nothing, not a division by zero.
    sdBitmap c;
    c.Create(4, 4, 0);
    // The clip starts two rows below the rectangle's top, the situation in which a starting alpha
    // would be worked out by dividing by the height.
    c.SetClipRect(sdRect{0, 2, 4, 2});
    c.DrawFilledRect(sdRect{0, 0, 4, 0}, 0xFFFFFF, SD_BLEND_ALPHA, 10, 255);
    EXPECT_EQ(countNonZero(c, 0, 0, 4, 4), 0);
}

TEST(Bitmap, FillBlenderChoice)
{
    _SGFX32_SURFACE s{};
    struct Case
    {
        int blend, alpha;
        uint32_t colour;
        SGFX32_HLINE blender;
        uint32_t color;
    };
    // Screen and alpha blending put the alpha into the top byte. Multiply below 255 clears that
    // byte and leaves the channels alone, while add clears it and scales them: 0x804020 at 0x80
    // becomes 0x402010. At 255 the colour passes unchanged, and alpha blending turns into a plain
    // copy.
    const Case cases[] = {
        {SD_BLEND_SCREEN, 0x40, 0xFF102030, sgfx32_hline_screen, 0x40102030},
        {SD_BLEND_MUL, 255, 0xAA102030, sgfx32_hline_mul, 0xAA102030},
        {SD_BLEND_MUL, 0x40, 0xAA102030, sgfx32_hline_mul, 0x00102030},
        {SD_BLEND_ADD, 255, 0xAA102030, sgfx32_hline_add, 0xAA102030},
        {SD_BLEND_ADD, 0x80, 0xAA804020, sgfx32_hline_add, 0x00402010},
        {SD_BLEND_ALPHA, 255, 0xAA102030, sgfx32_hline_copy, 0xAA102030},
        {SD_BLEND_AUTO, 0x40, 0xAA102030, sgfx32_hline_alpha, 0x40102030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blend << " " << c.alpha);
        // The call returns the blender and also stores the prepared colour in the surface. One
        // surface serves all the cases, so it must run before the colour is compared.
        EXPECT_EQ(selectFillBlender(&s, c.blend, c.alpha, c.colour), c.blender);
        EXPECT_EQ(s.color, c.color);
    }
}

TEST(Bitmap, ClipRectangles)
{
    sdBitmap b;
    b.Create(20, 20, 0);
    b.SetDPIScaling(2.0f);
    // The 20 pixel bitmap is 10 logical units wide at scale 2, so -3 to 97 is cut to 0 to 10. The
    // rectangle read back is logical as well.
    b.SetClipRect(sdRect{-3, 2, 100, 3});
    sdRect r{};
    b.GetClipRect(&r);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.w, 10);
    EXPECT_EQ(r.h, 3);
    // Despite its name this call intersects: rows 2 to 5 and rows 3 to 7 leave 3 to 5, a height of
    // 2.
    b.ClipRectUnion(sdRect{2, 3, 4, 4});
    b.GetClipRect(&r);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.w, 4);
    EXPECT_EQ(r.h, 2);
    b.ClipRectUnion(sdRect{8, 0, 1, 1}); // outside: an empty clip
    b.DrawFilledRect(sdRect{0, 0, 10, 10}, 0xFFFFFFFF);
    EXPECT_EQ(countNonZero(b, 0, 0, 20, 20), 0);
    // Setting a clip replaces the old one, so drawing works again after an empty clip. One logical
    // unit then covers 2 x 2 = 4 pixels.
    b.SetClipRect(sdRect{0, 0, 10, 10});
    b.DrawFilledRect(sdRect{0, 0, 1, 1}, 0xFFFFFFFF);
    EXPECT_EQ(countNonZero(b, 0, 0, 20, 20), 4);
}

// Columns holding any drawn pixel.
std::pair<int, int> inkColumns(const sdBitmap& b)
{
    // These start values make the first drawn pixel set both ends; a blank bitmap returns its
    // width and -1.
    int lo = b.GetWidth(), hi = -1;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            if (at(b, x, y)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    return {lo, hi};
}

TEST(Bitmap, TextAlignsOnThePointAndSitsOnTheBaseline)
{
    sdFont font;
    font.CreateDefault(0);
    const _SFONT* f = font.object->font;
    const int w = RasterTest::glyphOf(f, 'M').advance * 2;
    struct Case
    {
        unsigned flags;
        int left; // of the box holding "MM", relative to the point
    };
    for (const Case& c : {Case{0, 0}, Case{SFONT_CENTER, -w / 2}, Case{SFONT_RIGHT, -w}}) {
        SCOPED_TRACE(c.flags);
        sdBitmap b;
        b.Create(200, 40, 0);
        b.DrawText("MM", font, 100, 20, 0x808080, c.flags, 0, SD_BLEND_COPY, 255);
        const auto [lo, hi] = inkColumns(b);
        const _SFONT_GLYPH& m = RasterTest::glyphOf(f, 'M');
        EXPECT_EQ(lo, 100 + c.left);
        // The second letter starts one advance after the first and its ink is m.w wide, so the
        // total is advance + m.w; the blank space after the last letter is not counted.
        EXPECT_EQ(hi - lo + 1, w - m.advance + m.w);
        // The baseline row of the sheet lands on y.
        EXPECT_NE(at(b, lo, 20 - 9 + m.y), 0u);
        // An empty row directly above the glyph's top fixes the vertical position exactly; without
        // it, text sitting a little too high could still pass.
        EXPECT_EQ(at(b, lo, 20 - 9 + m.y - 1), 0u);
    }
}

TEST(Bitmap, TextClipFlagRestoresTheClip)
{
    sdFont font;
    font.CreateDefault(0);
    sdBitmap b;
    b.Create(100, 30, 0);
    // Eight letters would run well past column 10. The clip has to hold during the call and then
    // return to the full width of 100, or later drawing would stay cut.
    b.DrawTextInRect("MMMMMMMM", font, 0, 0, sdRect{0, 0, 10, 30}, 0x808080, SDTEXT_CLIP, 0, SD_BLEND_COPY, 255);
    EXPECT_LT(inkColumns(b).second, 10);
    EXPECT_EQ(b.surface->clip_x2, 100);
    sdBitmap empty;
    empty.DrawText("x", font, 0, 0, 0, 0, 0, 0, 255); // no surface: nothing
    sdFont none;
    // A font that was never created is ignored, just like a bitmap without a surface; returning
    // normally is all that is required here.
    b.DrawText("x", none, 0, 0, 0, 0, 0, 0, 255);
}

TEST(Bitmap, HugeCoordinatesOnAScaledBitmapDrawNothing)
{
    // Finite values that overflow once scaled or summed: each call draws nothing and stays defined.
    sdFont font;
    font.CreateDefault(0);
    const int big = 1 << 28;
    const std::vector<std::pair<const char*, std::function<void(sdBitmap&)>>> cases = {
        {"circle at a huge x", [](sdBitmap& b) { b.DrawFilledCircle(3e38f, 5, 1.5f, 0xFFFFFF, 0, 255); }},
        {"circle at a huge negative y", [](sdBitmap& b) { b.DrawFilledCircle(5, -3e38f, 3, 0xFFFFFF, 2, 255); }},
        {"lines going up by a huge gap",
         [&](sdBitmap& b) {
             // The text begins with a newline, so the one line at a visible height is empty. At
             // scale 2 the others move up by 2^29 pixels each, and the eighth would reach -2^32,
             // outside the range of an int.
             b.DrawTextInRect("\na\nb\nc\nd\ne\nf\ng\nh", font, 0, 0, sdRect{0, 0, 20, 20}, 0x808080, 0, -big,
                              SD_BLEND_COPY, 255);
         }},
        {"text far out", [&](sdBitmap& b) {
             // Centre and right alignment subtract a width from a coordinate that is already huge,
             // and the line gap is added on top, so both signs are tried.
             b.DrawText("M\nM", font, big, 5, 0x808080, SFONT_CENTER, big, SD_BLEND_COPY, 255);
             b.DrawText("M\nM", font, -big, big, 0x808080, SFONT_RIGHT, -big, SD_BLEND_COPY, 255);
         }}};
    for (const auto& [name, draw] : cases) {
        SCOPED_TRACE(name);
        sdBitmap b;
        b.Create(20, 20, 0);
        // The scale takes part in the overflow: 3e38 is a valid float, but doubled it exceeds the
        // largest one and becomes infinite.
        b.SetDPIScaling(2.0f);
        draw(b);
        EXPECT_EQ(countNonZero(b, 0, 0, 20, 20), 0);
    }
    // Tracking that overflows when multiplied by the letter count saturates.
    sdFontText text;
    // Plain int arithmetic could wrap INT_MAX times the letter count to a negative or tiny width,
    // so the result must stay positive.
    text.Create("MMMM", font, -1, -1, 0, INT_MAX);
    EXPECT_GT(text.GetWidth(), 0);
    text.Free();
}

} // namespace
