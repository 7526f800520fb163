/*
 * Checks the span blenders, the blit, outline and half-scale drivers and the choice of a blender,
 * against a slow per-channel reference or pixels worked out by hand. The ref functions take single
 * pixels and return the word a blender must leave; the randomized tests run the real function over
 * a run and compare whole buffers, so a write beside the run fails as well. Mode and member
 * numbers pair a reference branch with its entry in a function table, so both must keep the same
 * order. cRandom supplies repeatable input, and cCanvas wraps a pixel buffer as a surface for the
 * drivers.
 */
#include "raster/SpanBlend.h"

#include "tests/raster/PixelTestHelpers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using RasterTest::ch;
using RasterTest::word;

// The reference: every member written per channel straight from the blend table, one pixel at a time.
uint32_t refMix(uint32_t d, uint32_t t, uint32_t w)
{
    uint32_t out[3];
    for (int c = 0; c < 3; ++c) {
        // This equals d * (255 - w) + t * w, so for w in 0..255 it stays within 0..65025 even
        // where the difference is negative. With d 68, t 32 and w 128 it is 17340 - 4608 = 12732.
        const int x = int(ch(d, c)) * 255 + (int(ch(t, c)) - int(ch(d, c))) * int(w);
        // Divides by 255, truncating, without a division: 12732 + 49 + 1 = 12782, and 12782 >> 8 =
        // 49. The kernel test below covers the full range of x.
        out[c] = uint32_t((x + (x >> 8) + 1) >> 8);
    }
    // Alpha comes out as 0, not as the destination's, and the tests compare whole words.
    return word(out[0], out[1], out[2], 0);
}

// Saturates each channel on its own, so 128 + 128 gives 255 and no carry reaches the next channel.
// The caller has already scaled the addends by fade or cover.
uint32_t refAdd(uint32_t d, const uint32_t a[3])
{
    return word(std::min(255u, ch(d, 0) + a[0]), std::min(255u, ch(d, 1) + a[1]), std::min(255u, ch(d, 2) + a[2]), 0);
}

// The shift divides by 256, not 255, so a factor of 255 is not neutral: 200 * 255 >> 8 is 199.
// Alpha is simply the value the caller passes.
uint32_t refMul(uint32_t d, const uint32_t m[3], uint32_t alpha)
{
    return word((ch(d, 0) * m[0]) >> 8, (ch(d, 1) * m[1]) >> 8, (ch(d, 2) * m[2]) >> 8, alpha);
}

// Screens d with colour c at strength e by scaling the inverted destination and inverting back.
// The three channels round differently and have to stay separate: full white at e 255 over black
// gives blue 253, green 254 and red 255. With e 0 all three return d unchanged.
uint32_t refScreen(uint32_t d, uint32_t c, uint32_t e, uint32_t alpha)
{
    // 65791 is 65536 + 255. At c and e 255 the factor is 65791 - 65025 = 766, and 766 * 255 >> 16
    // = 2, hence 253.
    const uint32_t b = ((65791 - ch(c, 0) * e) * (255 - ch(d, 0))) >> 16;
    // Same start value as blue, times 256, but the factor is cut to whole 256ths before it
    // multiplies: 766 becomes 2, and 2 * 255 >> 8 = 1.
    const uint32_t g = (((16842496 - ch(c, 1) * e * 256) >> 16) * (255 - ch(d, 1))) >> 8;
    // Starts from 65536 * 256, without blue's extra 255, so the factor here is 511 >> 8 = 1, and 1
    // * 255 >> 8 = 0.
    const uint32_t r = (((16777216 - ch(c, 2) * e * 256) >> 16) * (255 - ch(d, 2))) >> 8;
    return word(255 - (b & 0xFF), 255 - (g & 0xFF), 255 - (r & 0xFF), alpha);
}

// The values index sgfx32_hline2_table and sgfx32_hline3_table directly, so a new or moved blender
// has to change place here too.
enum Mode
{
    Copy,
    CopyFade,
    Add,
    AddFade,
    Mul,
    MulFade,
    Screen,
    ScreenFade,
    Alpha,
    AlphaFade,
    ColorFade,
    Tint2Fade
};

// Expected result of one table blender for one pixel: k is the surface colour, f its fade, d the
// destination and s the source. Fades scale by f / 256, so even f 255 falls slightly short of the
// unfaded mode.
uint32_t refPair(int mode, uint32_t k, uint32_t f, uint32_t d, uint32_t s)
{
    const uint32_t sa = ch(s, 3);
    switch (mode) {
    case Copy:
        return s;
    case CopyFade:
        return refMix(d, s, f);
    case Add: {
        const uint32_t a[3] = {ch(s, 0), ch(s, 1), ch(s, 2)};
        return refAdd(d, a);
    }
    case AddFade: {
        // Blue rounds up while green and red truncate: f 128 with a channel of 1 adds 1 to blue
        // and 0 to the others.
        const uint32_t a[3] = {(f * ch(s, 0) + 255) >> 8, (f * ch(s, 1)) >> 8, (f * ch(s, 2)) >> 8};
        return refAdd(d, a);
    }
    case Mul: {
        const uint32_t m[3] = {ch(s, 0), ch(s, 1), ch(s, 2)};
        return refMul(d, m, sa);
    }
    case MulFade: {
        // Fades the factor towards 255 instead of towards 0, so a lower f darkens less. With f 255
        // and a source channel of 0 it is 255 - 254 = 1.
        uint32_t m[3];
        for (int c = 0; c < 3; ++c)
            m[c] = 255 - ((f * (255 - ch(s, c))) >> 8);
        return refMul(d, m, sa);
    }
    case Screen:
        return refScreen(d, s, sa, sa);
    case ScreenFade:
        return refScreen(d, s, (f * sa) >> 8, sa);
    case Alpha:
        return refMix(d, s, sa);
    case AlphaFade:
        return refMix(d, s, (f * sa) >> 8);
    case ColorFade:
        // Paints the surface colour and takes nothing but alpha from the source pixel. The fade
        // argument plays no part; the strength sits in the alpha byte of k, where
        // selectBlitBlender puts it.
        return refMix(d, k, (sa * ch(k, 3)) >> 8);
    default: {
        // A tint channel of 128 is neutral, since s * 128 >> 7 = s. Larger ones brighten, up to
        // nearly double, hence the cap at 255.
        uint32_t t[3];
        for (int c = 0; c < 3; ++c)
            t[c] = std::min(255u, (ch(s, c) * ch(k, c)) >> 7);
        return refMix(d, word(t[0], t[1], t[2], 0), (f * sa) >> 8);
    }
    }
}

// Expected result of a one-colour run; member counts in the order of kSolid, with screen as the
// default.
uint32_t refSolid(int member, uint32_t k, uint32_t d)
{
    const uint32_t a[3] = {ch(k, 0), ch(k, 1), ch(k, 2)};
    switch (member) {
    case 0:
        return k;
    case 1:
        return refMix(d, k, ch(k, 3));
    case 2:
        return refAdd(d, a);
    case 3:
        return refMul(d, a, ch(k, 3));
    default:
        return refScreen(d, k, ch(k, 3), ch(k, 3));
    }
}

// Expected result of a one-colour run weighted by a cover byte v, with member in the order of
// kCover. That order is not the one refSolid uses.
uint32_t refCover(int member, uint32_t k, uint32_t d, uint32_t v)
{
    switch (member) {
    case 0: {
        // Rounds as AddFade does, with cover in place of fade: up for blue, down for green and
        // red.
        const uint32_t a[3] = {(ch(k, 0) * v + 255) >> 8, (ch(k, 1) * v) >> 8, (ch(k, 2) * v) >> 8};
        return refAdd(d, a);
    }
    case 1: {
        uint32_t m[3];
        for (int c = 0; c < 3; ++c)
            m[c] = 255 - (((255 - ch(k, c)) * v) >> 8);
        return refMul(d, m, ch(k, 3));
    }
    case 2:
        return refScreen(d, k, (v * ch(k, 3)) >> 8, ch(k, 3));
    default: {
        // Cover and colour alpha combine to at most 255 * 255 >> 8 = 254, so this member never
        // quite replaces the destination colour unless rounding gets it there.
        const int w = int((v * ch(k, 3)) >> 8);
        uint32_t out[3];
        for (int c = 0; c < 3; ++c) {
            const int dc = int(ch(d, c));
            const int diff = (int(ch(k, c)) - dc) * w;
            // floor division, written out rather than as a shift
            const int q = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
            // Rounding goes towards minus infinity, so a difference of -1 already lowers the
            // channel by one: -((1 + 255) / 256) = -1, where plain integer division would give 0.
            out[c] = uint32_t(dc + q) & 0xFF;
        }
        // Unlike the other mixes this one accumulates alpha. The >> 8 leaves a trace even at w 0:
        // over alpha 0 the result is 255 - (65025 >> 8) = 1, while alpha 255 stays 255.
        return word(out[0], out[1], out[2], 255 - (((255 - w) * (255 - ch(d, 3))) >> 8));
    }
    }
}

// refSolid and refCover switch on the positions in these two arrays, so reorder them together.
const SGFX32_HLINE kSolid[5] = {sgfx32_hline_copy, sgfx32_hline_alpha, sgfx32_hline_add, sgfx32_hline_mul,
                                sgfx32_hline_screen};
const SGFX32_HLINEG kCover[4] = {sgfx32_hlineg_add, sgfx32_hlineg_mul, sgfx32_hlineg_screen, sgfx32_hlineg_alpha};

struct cRandom
{
    // The fixed seed makes a failure repeatable. An added or removed draw shifts the values that
    // follow it.
    std::mt19937 rng{12345};
    uint32_t next() { return rng(); }
    // Mostly random words, with the extremes of every byte mixed in.
    uint32_t pixel()
    {
        // The low three bits choose the kind: an eighth each for zero, all ones, alpha 0 and alpha
        // 255, and half plain random. Saturation and rounding limits therefore turn up in nearly
        // all rounds.
        const uint32_t r = next();
        switch (r % 8) {
        case 0:
            return 0;
        case 1:
            return 0xFFFFFFFF;
        case 2:
            return next() & 0x00FFFFFF;
        case 3:
            return next() | 0xFF000000;
        default:
            return next();
        }
    }
    uint32_t byte()
    {
        const uint32_t r = next();
        // 0 and 255 get a fifth of the draws each. The rest take bits 8 to 15 of the same word.
        return r % 5 == 0 ? 0 : r % 5 == 1 ? 255 : (r >> 8) & 0xFF;
    }
};

// Sets just the two inputs the reference functions take from a surface. Bits, size and clip stay
// zero, as the span functions get their pointers and length as arguments.
_SGFX32_SURFACE surfaceWith(uint32_t color, uint32_t fade)
{
    _SGFX32_SURFACE s = {};
    s.color = color;
    s.fade = fade;
    return s;
}

constexpr int kRounds = 60;

TEST(SpanBlend, MixKernelDividesBy255ForEveryProduct)
{
    // 65025 is 255 * 255, the largest x that refMix can form. The critical steps are at multiples
    // of 255: 254 gives 255 >> 8 = 0, and 255 gives 256 >> 8 = 1.
    for (int x = 0; x <= 65025; ++x)
        ASSERT_EQ((x + (x >> 8) + 1) >> 8, x / 255) << x;
}

// Separate destination and source runs, every length 0..17 and start offsets 0..3 (so both the four-pixel steps
// and the remainders run from aligned and unaligned addresses).
TEST(SpanBlend, EveryMemberMatchesTheReferenceOnSeparateRuns)
{
    cRandom r;
    for (int round = 0; round < kRounds; ++round)
        for (int n = 0; n <= 17; ++n)
            for (int offset = 0; offset < 4; ++offset) {
                // The eight spare pixels leave at least five behind the run at offset 3, and they
                // are compared too. The row of 64 is enough for the scaled reads: the last index
                // is at most (0x3FFFF + 16 * 0x2FFFF) >> 16 = 51.
                std::vector<uint32_t> dst(n + 8), src(n + 8), row(64);
                std::vector<uint8_t> cover(n + 8);
                for (auto& p : dst)
                    p = r.pixel();
                for (auto& p : src)
                    p = r.pixel();
                for (auto& p : row)
                    p = r.pixel();
                for (auto& v : cover)
                    v = uint8_t(r.byte());
                const _SGFX32_SURFACE s = surfaceWith(r.pixel(), r.byte());
                // Start and step are 16.16 fixed point: the start lies below 4 source pixels and
                // the step below 3, with 0 possible.
                const int32_t x0 = int32_t(r.next() % 0x40000);
                const int32_t dx = int32_t(r.next() % 0x30000);

                for (int mode = 0; mode < SGFX32_BLENDER_MODES; ++mode) {
                    std::vector<uint32_t> got = dst, want = dst;
                    sgfx32_hline2_table[mode](&s, got.data() + offset, src.data() + offset, n);
                    // The untouched dst supplies the old pixels, which is right here because
                    // source and destination do not overlap.
                    for (int i = 0; i < n; ++i)
                        want[offset + i] = refPair(mode, s.color, s.fade, dst[offset + i], src[offset + i]);
                    ASSERT_EQ(got, want) << "hline2 mode " << mode << " n " << n << " offset " << offset;

                    got = dst;
                    want = dst;
                    sgfx32_hline3_table[mode](&s, got.data() + offset, row.data(), n, x0, dx);
                    for (int i = 0; i < n; ++i)
                        want[offset + i] =
                            refPair(mode, s.color, s.fade, dst[offset + i], row[(int64_t(x0) + int64_t(i) * dx) >> 16]);
                    ASSERT_EQ(got, want) << "hline3 mode " << mode << " n " << n << " offset " << offset;
                }
                for (int member = 0; member < 5; ++member) {
                    std::vector<uint32_t> got = dst, want = dst;
                    kSolid[member](&s, got.data() + offset, n);
                    for (int i = 0; i < n; ++i)
                        want[offset + i] = refSolid(member, s.color, dst[offset + i]);
                    ASSERT_EQ(got, want) << "hline member " << member << " n " << n;
                }
                for (int member = 0; member < 4; ++member) {
                    std::vector<uint32_t> got = dst, want = dst;
                    kCover[member](&s, got.data() + offset, cover.data() + offset, n);
                    for (int i = 0; i < n; ++i)
                        want[offset + i] = refCover(member, s.color, dst[offset + i], cover[offset + i]);
                    ASSERT_EQ(got, want) << "hlineg member " << member << " n " << n;
                }
            }
}

// A surface drawn onto itself: the runs overlap and must go one by one forwards, each pixel reading what the
// previous steps left.
TEST(SpanBlend, OverlappingRunsGoOneByOneForwards)
{
    cRandom r;
    for (int round = 0; round < kRounds; ++round)
        for (int n = 1; n <= 17; ++n)
            for (int shift : {-3, -1, 1, 2, 5}) {
                std::vector<uint32_t> buf(n + 16);
                for (auto& p : buf)
                    p = r.pixel();
                const _SGFX32_SURFACE s = surfaceWith(r.pixel(), r.byte());
                // The margins keep reads and writes inside buf: the source starts between 5 and
                // 13, so at n 17 its last index is 29 in a buffer of 33.
                const int dstAt = 8, srcAt = 8 + shift;
                for (int mode = 0; mode < SGFX32_BLENDER_MODES; ++mode) {
                    std::vector<uint32_t> got = buf, want = buf;
                    sgfx32_hline2_table[mode](&s, got.data() + dstAt, got.data() + srcAt, n);
                    // Reads and writes the same buffer on purpose. With shift -1 in copy mode,
                    // pixel 7 spreads through the whole run; a blender that loaded four pixels
                    // before storing them would differ.
                    for (int i = 0; i < n; ++i)
                        want[dstAt + i] = refPair(mode, s.color, s.fade, want[dstAt + i], want[srcAt + i]);
                    ASSERT_EQ(got, want) << "hline2 mode " << mode << " n " << n << " shift " << shift;

                    // The scaled member reading the same row: one source pixel per destination pixel.
                    got = buf;
                    want = buf;
                    // A step of 0x10000 is exactly one pixel, and the start is counted from the
                    // beginning of buf, so this reads the same pixels as the call above.
                    sgfx32_hline3_table[mode](&s, got.data() + dstAt, got.data(), n, srcAt << 16, 0x10000);
                    for (int i = 0; i < n; ++i)
                        want[dstAt + i] = refPair(mode, s.color, s.fade, want[dstAt + i], want[srcAt + i]);
                    ASSERT_EQ(got, want) << "hline3 mode " << mode << " n " << n << " shift " << shift;
                }
            }
}

TEST(SpanBlend, NothingHappensForEmptyOrNegativeRuns)
{
    const _SGFX32_SURFACE s = surfaceWith(0x80FF4020, 200);
    uint32_t dst[4] = {1, 2, 3, 4};
    const uint32_t src[4] = {5, 6, 7, 8};
    const uint8_t cover[4] = {255, 255, 255, 255};
    for (int n : {0, -1, -100}) {
        for (int mode = 0; mode < SGFX32_BLENDER_MODES; ++mode) {
            sgfx32_hline2_table[mode](&s, dst, src, n);
            sgfx32_hline3_table[mode](&s, dst, src, n, 0, 0x10000);
        }
        for (auto* f : kSolid)
            f(&s, dst, n);
        for (auto* f : kCover)
            f(&s, dst, cover, n);
    }
    EXPECT_EQ(std::vector<uint32_t>(dst, dst + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

// The scaled blenders are numbered directly after the twelve unscaled ones, so a twin's index is
// its partner's plus 12.
TEST(SpanBlend, TableOrderAndScaledTwins)
{
    EXPECT_EQ(sgfx32_blender_index(sgfx32_hline2_copy), 0);
    EXPECT_EQ(sgfx32_blender_index(sgfx32_hline2_alpha), 8);
    EXPECT_EQ(sgfx32_blender_index(sgfx32_hline2_tint2_fade), 11);
    EXPECT_EQ(sgfx32_blender_index(sgfx32_hline3_copy), 12);
    EXPECT_EQ(sgfx32_blender_index(sgfx32_hline3_tint2_fade), 23);
    for (int i = 0; i < SGFX32_BLENDER_MODES; ++i)
        EXPECT_EQ(sgfx32_blender_index(sgfx32_scaled_blender(sgfx32_hline2_table[i])), i + 12);
}

// s.bits points into pixels, so a plain copy would still draw into the original's buffer.
// Returning one from a function works because a moved vector keeps its storage. The one pixel
// beyond w * h reveals a write just past the end.
struct cCanvas
{
    cCanvas(int w, int h, uint32_t fill) : pixels(size_t(w) * h + 1, fill)
    {
        s.w = w;
        s.h = h;
        s.bits = pixels.data();
        s.clip_x2 = w;
        s.clip_y2 = h;
    }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * s.w + x]; }
    std::vector<uint32_t> pixels;
    _SGFX32_SURFACE s = {};
};

// Source pixel (x, y) is 0xFF000000 | y << 8 | x, so a drawn pixel names where it was read.
cCanvas numberedSource(int w, int h)
{
    cCanvas c(w, h, 0);
    // Alpha 255 sets even source pixel (0, 0) apart from a canvas filled with 0. Coordinates must
    // stay below 256 to fit their bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.pixels[size_t(y) * w + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    return c;
}

// The edge cases of the blend layer as one table: each row computes what it draws and what it must draw.
TEST(SpanBlend, EdgeCases)
{
    using tPixels = std::vector<uint32_t>;
    struct cCase
    {
        const char* what;
        std::function<std::pair<tPixels, tPixels>()> run;
    };
    // Returns the index of the chosen blender and the fade left in dst, so a choice can be
    // compared like pixels. The tint 0x808080 is the neutral one.
    const auto selected = [](int blend, int alpha, bool srcAlpha) {
        _SGFX32_SURFACE dst = surfaceWith(0, 0);
        _SGFX32_SURFACE src = {};
        src.flags = srcAlpha ? SGFX32_ALPHA : 0;
        const SGFX32_HLINE2 f = selectBlitBlender(&dst, &src, blend, alpha, 0x808080);
        return tPixels{uint32_t(sgfx32_blender_index(f)), dst.fade};
    };
    const cCase cases[] = {
        {"solid alpha",
         [] {
             _SGFX32_SURFACE s = surfaceWith(0x80FF4020, 0);
             uint32_t d = 0x11223344;
             sgfx32_hline_alpha(&s, &d, 1);
             // Blue is the example worked in refMix, 49 = 0x31. Green truncates 14669 / 255 to 57
             // = 0x39 and red 36958 / 255 to 144 = 0x90.
             return std::pair{tPixels{d}, tPixels{0x00903931}};
         }},
        {"add saturates",
         [] {
             _SGFX32_SURFACE s = surfaceWith(0, 0);
             uint32_t d = 0x00FF8040;
             const uint32_t src = 0xFF808080;
             sgfx32_hline2_add(&s, &d, &src, 1);
             // Red 255 + 128 and green 128 + 128 stop at 255, blue is 64 + 128 = 0xC0, and alpha
             // is cleared.
             return std::pair{tPixels{d}, tPixels{0x00FFFFC0}};
         }},
        {"identity tint is alpha_fade",
         [] {
             cRandom r;
             tPixels src(17), a(17);
             for (auto& p : src)
                 p = r.pixel();
             for (auto& p : a)
                 p = r.pixel();
             tPixels b = a;
             _SGFX32_SURFACE s = surfaceWith(0x808080, 255);
             sgfx32_hline2_tint2_fade(&s, a.data(), src.data(), 17);
             sgfx32_hline2_alpha_fade(&s, b.data(), src.data(), 17);
             return std::pair{a, b};
         }},
        {"scaled indices",
         [] {
             _SGFX32_SURFACE s = surfaceWith(0, 0);
             const uint32_t row[8] = {10, 11, 12, 13, 14, 15, 16, 17};
             tPixels d(4);
             sgfx32_hline3_copy(&s, d.data(), row, 4, 0x8000, 0x18000);
             // Starting at 0.5 with a step of 1.5, the positions are 0.5, 2, 3.5 and 5, which
             // truncate to entries 0, 2, 3 and 5.
             return std::pair{d, tPixels{10, 12, 13, 15}};
         }},
        {"blit outside the clip, and shifted by the clip",
         [] {
             cCanvas src = numberedSource(8, 8);
             cCanvas dst(6, 2, 0);
             dst.s.clip_x1 = 2;
             sgfx32_blitrect_trace_safesrc(&dst.s, 6, 0, &src.s, 0, 0, 3, 1, sgfx32_hline2_copy);
             // Two columns fall left of clip_x1, so the source start moves from 1 to 3 and pixels
             // 3 and 4 of source row 1 land in columns 2 and 3.
             sgfx32_blitrect_trace_safesrc(&dst.s, 0, 1, &src.s, 1, 1, 4, 1, sgfx32_hline2_copy);
             return std::pair{tPixels(dst.pixels.begin(), dst.pixels.end() - 1),
                              tPixels{0, 0, 0, 0, 0, 0, 0, 0, 0xFF000103, 0xFF000104, 0, 0}};
         }},
        {"blit with sx beyond the source",
         [] {
             cCanvas src = numberedSource(8, 8);
             cCanvas dst(4, 4, 0);
             sgfx32_blitrect_trace_safesrc(&dst.s, 0, 0, &src.s, 9, 0, 4, 4, sgfx32_hline2_copy);
             // 16 canvas pixels and the extra one, all still 0.
             return std::pair{dst.pixels, tPixels(17, 0)};
         }},
        {"outline narrower than two lines fills the rectangle",
         [] {
             cCanvas dst(5, 20, 0);
             dst.s.color = 0xFFFFFFFF;
             sgfx32_rect_trace(&dst.s, 0, 0, 5, 20, 3, sgfx32_hline_copy);
             return std::pair{tPixels(dst.pixels.begin(), dst.pixels.end() - 1), tPixels(100, 0xFFFFFFFF)};
         }},
        {"auto blend at alpha 128",
         [&] {
             return std::pair{tPixels{selected(0, 128, false)[0], selected(0, 128, false)[1], selected(0, 128, true)[0],
                                      selected(0, 128, true)[1]},
                              tPixels{uint32_t(sgfx32_blender_index(sgfx32_hline2_copy_fade)), 128,
                                      uint32_t(sgfx32_blender_index(sgfx32_hline2_alpha_fade)), 128}};
         }},
        {"blend 7 copies with and without alpha",
         [&] {
             return std::pair{tPixels{selected(7, 255, true)[0], selected(7, 100, true)[0]}, tPixels{0, 0}};
         }},
    };
    for (const cCase& c : cases) {
        const auto [got, want] = c.run();
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(SpanDrivers, BlitClipsToTheDestinationAndTheSource)
{
    cCanvas src = numberedSource(8, 8);
    {
        cCanvas dst(10, 10, 0);
        dst.s.clip_x1 = 2;
        dst.s.clip_y1 = 3;
        dst.s.clip_x2 = 6;
        dst.s.clip_y2 = 5;
        sgfx32_blitrect_trace_safesrc(&dst.s, 7, 0, &src.s, 0, 0, 3, 3, sgfx32_hline2_copy);
        // 101 is the 100 canvas pixels plus the extra one behind them.
        EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0u), 101) << "wholly outside the clip";
        // Starts two left of clip_x1 and one above clip_y1: reading starts two right and one down.
        sgfx32_blitrect_trace_safesrc(&dst.s, 0, 2, &src.s, 1, 1, 4, 2, sgfx32_hline2_copy);
        EXPECT_EQ(dst.at(2, 3), 0xFF000203u);
        EXPECT_EQ(dst.at(3, 3), 0xFF000204u);
        EXPECT_EQ(dst.at(4, 3), 0u);
        EXPECT_EQ(dst.at(1, 3), 0u);
        EXPECT_EQ(dst.at(2, 2), 0u);
        EXPECT_EQ(dst.at(2, 4), 0u);
    }
    {
        cCanvas dst(10, 10, 0);
        sgfx32_blitrect_trace_safesrc(&dst.s, 0, 0, &src.s, 20, 0, 4, 4, sgfx32_hline2_copy);
        EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0u), 101) << "sx beyond the source";
        // A rectangle running past the source's right and bottom edge draws only what the source has.
        sgfx32_blitrect_trace_safesrc(&dst.s, 0, 0, &src.s, 6, 7, 4, 4, sgfx32_hline2_copy);
        EXPECT_EQ(dst.at(0, 0), 0xFF000706u);
        EXPECT_EQ(dst.at(1, 0), 0xFF000707u);
        EXPECT_EQ(dst.at(2, 0), 0u);
        EXPECT_EQ(dst.at(0, 1), 0u);
    }
}

TEST(SpanDrivers, RectOutlineBandsAreClipped)
{
    struct cCase
    {
        int x, y, w, h, l;
        int filled;
    };
    // w < 2L fills the whole rectangle; otherwise a ring.
    const cCase cases[] = {{0, 0, 5, 20, 3, 100}, {1, 1, 8, 6, 2, 48 - 8}, {-2, -2, 30, 30, 3, 0}};
    // The ring of 8 by 6 with lines of 2 leaves a hole of 4 by 2, hence 48 - 8.
    for (const cCase& c : cases) {
        cCanvas dst(40, 40, 0);
        dst.s.color = 0xFFFFFFFF;
        dst.s.clip_x2 = 20;
        dst.s.clip_y2 = 25;
        sgfx32_rect_trace(&dst.s, c.x, c.y, c.w, c.h, c.l, sgfx32_hline_copy);
        int count = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (dst.at(x, y)) {
                    ++count;
                    EXPECT_TRUE(x < 20 && y < 25) << x << "," << y;
                }
        if (c.filled) {
            EXPECT_EQ(count, c.filled) << c.w << "x" << c.h;
        } else {
            // The rectangle spans -2 to 27, so of its 3-pixel bands only row 0 and column 0 are
            // visible: 20 pixels plus 25, less the shared corner. The right and bottom bands start
            // at 25, outside the clip.
            EXPECT_EQ(count, 20 + 24) << "top and left edges inside the clip";
        }
    }
}

TEST(SpanDrivers, ScaleHalfIsTheTruncatedBoxAverage)
{
    cRandom r;
    // Both pitches count pixels and exceed the row widths, so confusing a pitch with a width shows
    // up as wrong pixels.
    const int w = 7, h = 5, srcPitch = 2 * w + 3, dstPitch = w + 2;
    std::vector<uint32_t> src(size_t(srcPitch) * 2 * h);
    for (auto& p : src)
        p = r.pixel();
    std::vector<uint32_t> dst(size_t(dstPitch) * h, 0xDEADBEEF);
    sgfx32_blit_scalehalf_hq(dst.data(), dstPitch, w, h, src.data(), srcPitch);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < dstPitch; ++i) {
            if (i >= w) {
                // The padding to the right of each destination row must keep its fill value.
                EXPECT_EQ(dst[size_t(j) * dstPitch + i], 0xDEADBEEFu);
                continue;
            }
            uint32_t want = 0;
            for (int c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += ch(src[size_t(2 * j + dy) * srcPitch + 2 * i + dx], c);
                // Truncates the sum once, after all four samples: 255, 255, 255 and 254 give 1019
                // / 4 = 254. Alpha is averaged like the colours.
                want |= (sum / 4) << (8 * c);
            }
            EXPECT_EQ(dst[size_t(j) * dstPitch + i], want) << i << "," << j;
        }
    // With zero width or height the calls merely have to return; nothing is compared afterwards.
    sgfx32_blit_scalehalf_hq(dst.data(), dstPitch, 0, h, src.data(), srcPitch);
    sgfx32_blit_scalehalf_hq(dst.data(), dstPitch, w, 0, src.data(), srcPitch);
}

TEST(SelectBlitBlender, ChoosesTheBlenderAndItsInputs)
{
    struct cCase
    {
        int blend;
        int alpha;
        uint32_t tint;
        bool srcAlpha;
        SGFX32_HLINE2 want;
        uint32_t color; // 0: not checked
        uint32_t fade;  // 0: not checked
    };
    // Fade keeps the low byte of alpha, so 300 becomes 44 and still selects the fading blender
    // because it is not 255. Blend 5 replaces the tint's top byte with alpha: 0xAA123456 at 64
    // becomes 0x40123456. In blend 0 a tint other than 0x808080 selects tint2_fade whatever the
    // alpha or source flag.
    const cCase cases[] = {
        {0, 255, 0x808080, false, sgfx32_hline2_copy, 0, 0},
        {0, 255, 0x808080, true, sgfx32_hline2_alpha, 0, 0},
        {0, 128, 0x808080, false, sgfx32_hline2_copy_fade, 0, 128},
        {0, 128, 0x808080, true, sgfx32_hline2_alpha_fade, 0, 128},
        {0, 255, 0x406080, true, sgfx32_hline2_tint2_fade, 0x406080, 255},
        {0, 90, 0x406080, false, sgfx32_hline2_tint2_fade, 0x406080, 90},
        {1, 255, 0x123456, true, sgfx32_hline2_copy, 0, 0},
        {1, 7, 0x123456, true, sgfx32_hline2_copy_fade, 0, 7},
        {2, 255, 0x123456, false, sgfx32_hline2_add, 0, 0},
        {2, 300, 0x123456, false, sgfx32_hline2_add_fade, 0, 44},
        {3, 255, 0, false, sgfx32_hline2_mul, 0, 0},
        {3, 9, 0, false, sgfx32_hline2_mul_fade, 0, 9},
        {4, 255, 0, false, sgfx32_hline2_screen, 0, 0},
        {4, 9, 0, false, sgfx32_hline2_screen_fade, 0, 9},
        {5, 255, 0xAA123456, true, sgfx32_hline2_color_fade, 0xFF123456, 0},
        {5, 64, 0xAA123456, true, sgfx32_hline2_color_fade, 0x40123456, 64},
        {7, 255, 0x808080, true, sgfx32_hline2_copy, 0, 0},
        {7, 100, 0x808080, true, sgfx32_hline2_copy, 0, 100},
        {10, 255, 0x102030, true, sgfx32_hline2_tint2_fade, 0x102030, 255},
        {11, 255, 0, true, sgfx32_hline2_alpha, 0, 0},
        {11, 50, 0, true, sgfx32_hline2_alpha_fade, 0, 50},
        {12, 255, 0, true, sgfx32_hline2_copy, 0, 0},
        {12, 50, 0, true, sgfx32_hline2_copy_fade, 0, 50},
        {13, 50, 0, true, sgfx32_hline2_copy, 0, 50},
    };
    for (const cCase& c : cases) {
        _SGFX32_SURFACE dst = surfaceWith(0x5A5A5A5A, 0x5A);
        _SGFX32_SURFACE src = {};
        src.flags = c.srcAlpha ? SGFX32_ALPHA : 0;
        EXPECT_EQ(selectBlitBlender(&dst, &src, c.blend, c.alpha, c.tint), c.want)
            << "blend " << c.blend << " alpha " << c.alpha;
        if (c.color) {
            EXPECT_EQ(dst.color, c.color) << "blend " << c.blend;
        }
        if (c.fade) {
            EXPECT_EQ(dst.fade, c.fade) << "blend " << c.blend;
        }
    }
}

} // namespace
