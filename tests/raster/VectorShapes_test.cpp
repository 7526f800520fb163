/*
 * Checks the vector drawing of sdBitmap by comparing pixels with values worked out independently.
 * Polygon and line coverage is measured against exact areas from clipping each shape to single
 * pixel squares, while dots, circle masks, span blending and Process are compared with plain
 * integer formulas written out per channel. Further tests draw random shapes under a clip, feed in
 * extreme or non-finite numbers, and probe chosen pixels of each kind of shape. A polygon or line
 * test follows one order: begin, add points, draw, then read the pixel words back. White on a
 * black bitmap makes the green byte a measure of coverage.
 */
#include "raster/VectorShapes.h"

#include "raster/Bitmap.h"
#include "tests/raster/PixelTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using RasterTest::ch;
using RasterTest::fillRandom;
using RasterTest::word;

// Kept in float so that the ring of lines near the end is computed in float throughout and passes
// to LinesLineTo without narrowing; the double-precision oracles use M_PI.
constexpr float kPi = 3.14159265358979f;

// Rows follow one another without padding, so a pixel's index is y * width + x. The coordinates
// are not checked; callers keep them within the bitmap.
uint32_t& at(sdBitmap& b, int x, int y)
{
    return b._access_bits()[size_t(y) * b.GetWidth() + x];
}

// Returns a copy, so a snapshot taken before drawing keeps its values while the bitmap changes.
std::vector<uint32_t> pixels(const sdBitmap& b)
{
    return {b._access_bits(), b._access_bits() + size_t(b.GetWidth()) * b.GetHeight()};
}

// Polygon spans drawn white with alpha 255 on black leave (255 * 255 * cover) >> 16 in each byte: full
// coverage reads 253. The inverse is the smallest cover giving the byte.
int coverOf(uint32_t pixel)
{
    // Byte 253 leads back to cover 255, since 65025 * 255 >> 16 is 253 while 254 gives 252. Covers
    // 0 and 1 both leave byte 0 and read as 0, which is one source of the tolerance in
    // expectCoverage.
    const int v = int(ch(pixel, 1));
    for (int c = 0; c < 256; ++c)
        if ((65025 * c) >> 16 == v)
            return c;
    // Bytes 254 and 255 are beyond what full cover can leave, so they end here.
    return -1;
}

// --- Exact area oracle ---

struct Pt
{
    double x, y;
};
using tPoly = std::vector<Pt>;

// One step of Sutherland-Hodgman clipping: walks the edges and keeps the part where inside() is
// not negative. inside() must be linear in the point, because crossings are found by interpolating
// its values. The input may be concave; the pieces can then be joined by edges along the clip
// line, which add no area.
tPoly clipHalf(const tPoly& in, const std::function<double(const Pt&)>& inside)
{
    tPoly out;
    for (size_t i = 0; i < in.size(); ++i) {
        const Pt& a = in[i];
        const Pt& b = in[(i + 1) % in.size()];
        const double da = inside(a), db = inside(b);
        if (da >= 0)
            out.push_back(a);
        // One end is kept and the other is not, so da and db differ and the division is defined.
        // With da 3 and db -1 the crossing lies at t = 0.75. With da 0 and db negative, t is 0 and
        // the point is stored twice, which does not change the area.
        if ((da >= 0) != (db >= 0)) {
            const double t = da / (da - db);
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

// Clips a polygon by a convex one (counter-clockwise in y-down coordinates or not: the side is taken from it).
tPoly clipConvex(tPoly subject, const tPoly& convex)
{
    // Twice the signed area of the convex polygon. Only its sign matters: it tells on which side
    // of the edges the interior lies, so either winding may be passed.
    double orient = 0;
    for (size_t i = 0; i < convex.size(); ++i) {
        const Pt& a = convex[i];
        const Pt& b = convex[(i + 1) % convex.size()];
        orient += a.x * b.y - b.x * a.y;
    }
    // Each edge cuts what the previous edges left. A pixel fully outside the shape soon leaves
    // nothing, and the loop stops there.
    for (size_t i = 0; i < convex.size() && !subject.empty(); ++i) {
        const Pt a = convex[i], b = convex[(i + 1) % convex.size()];
        subject = clipHalf(subject, [&](const Pt& p) {
            // The cross product is proportional to the distance of p from the edge's line,
            // positive on one side and negative on the other. That gives clipHalf the linear
            // function it needs.
            const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            return orient > 0 ? cross : -cross;
        });
    }
    return subject;
}

// Shoelace formula. The absolute value makes the winding irrelevant, and an empty polygon, the
// usual result for a pixel outside the shape, gives 0.
double area(const tPoly& p)
{
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Pt& a = p[i];
        const Pt& b = p[(i + 1) % p.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return std::fabs(s) / 2;
}

// The pixel x, y covers the unit square from x, y to x + 1, y + 1, so its centre lies at + 0.5.
// The probes in the later tests follow the same convention.
tPoly pixelSquare(int x, int y)
{
    return {{double(x), double(y)}, {x + 1.0, double(y)}, {x + 1.0, y + 1.0}, {double(x), y + 1.0}};
}

// Compares every pixel's cover with floor(256 * area) of the shape in it.
void expectCoverage(sdBitmap& b, const std::function<double(int, int)>& areaIn, const char* what)
{
    int worst = 0;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            // A fully covered pixel has area 1 and would give 256, so the value is limited to 255;
            // half a pixel gives 128. The limit also handles the summed areas of overlapping
            // quadrilaterals, which may exceed 1.
            const int expected = std::min(255, int(std::floor(256 * areaIn(x, y))));
            const int got = coverOf(at(b, x, y));
            worst = std::max(worst, std::abs(got - expected));
            // A failed ASSERT leaves only this helper. The calling test goes on with its next
            // shape.
            ASSERT_LE(std::abs(got - expected), 2)
                << what << " at " << x << "," << y << ": " << got << " vs " << expected;
        }
    EXPECT_LE(worst, 2) << what;
}

// A bitmap whose pixels the tests expect to start at zero: coverOf, changedPixels and greenPixels
// give meaningful results only on that ground.
struct Black : sdBitmap
{
    Black(int w, int h) { Create(w, h, 1); }
};

// Adds one closed contour but does not draw. Calling it again before PolygonDraw adds a second
// contour to the same shape, which is how the ring test makes its hole.
void polygon(sdBitmap& b, const tPoly& p)
{
    b.PolygonBegin();
    for (const Pt& q : p)
        b.PolygonLineTo(float(q.x), float(q.y));
}

TEST(VectorShapes, PolygonCoverageMatchesTheExactArea)
{
    // The points are rounded to float before they are stored, so the oracle measures the same
    // polygon that the rasterizer receives.
    tPoly gon;
    for (int i = 0; i < 64; ++i)
        gon.push_back(
            {float(16.3 + 11.7 * std::cos(2 * M_PI * i / 64)), float(15.6 + 11.7 * std::sin(2 * M_PI * i / 64))});
    const std::vector<tPoly> shapes = {
        {{2.25, 1.625}, {23.75, 1.625}, {23.75, 9.375}, {2.25, 9.375}}, // rectangle with fractional edges
        {{1.5, 2.25}, {28.125, 7.5}, {9.75, 29.875}},                   // triangle
        gon,
    };
    for (const tPoly& shape : shapes) {
        Black b(32, 32);
        polygon(b, shape);
        b.PolygonDraw(0xFFFFFF, 0, 255);
        // The shape is the subject and the pixel the convex clipper, so the shape itself need not
        // be convex.
        expectCoverage(
            b, [&](int x, int y) { return area(clipConvex(shape, pixelSquare(x, y))); }, "polygon");
    }
}

TEST(VectorShapes, RingHoleAndOverlappingLinesMatchTheExactArea)
{
    // Outer square clockwise, inner square the other way round: a hole.
    const tPoly outer = {{2.5, 2.25}, {27.75, 2.25}, {27.75, 28.5}, {2.5, 28.5}};
    // Lies wholly inside the outer square, so subtracting its area per pixel is exact and cannot
    // go below zero.
    const tPoly inner = {{9.125, 8.5}, {9.125, 20.75}, {21.25, 20.75}, {21.25, 8.5}};
    Black b(32, 32);
    polygon(b, outer);
    polygon(b, inner);
    b.PolygonDraw(0xFFFFFF, 0, 255);
    expectCoverage(
        b,
        [&](int x, int y) {
            return area(clipConvex(outer, pixelSquare(x, y))) - area(clipConvex(inner, pixelSquare(x, y)));
        },
        "ring");

    // Two segments of one line overlapping at their joint. The rasterizer sums the contours' signed areas per
    // pixel before the non-zero rule limits them, so a pixel partly under both gets their sum, not their union.
    const float width = 5.0f;
    const Pt a{3.5, 4.25}, m{27.25, 20.5}, c{4.75, 26.0};
    auto quad = [&](Pt p, Pt q) {
        const float dx = float(q.x - p.x), dy = float(q.y - p.y);
        // Scales the segment's direction to half the width. The fast root is good to 2e-3, as
        // FastSineAndInverseSquareRoot checks, so the offset of 2.5 pixels is off by at most 0.005
        // pixel.
        const float f = width * 0.5f * sdFastInvSqrt(dx * dx + dy * dy);
        // The direction turned by a right angle: adding it to both ends gives one long side of the
        // quadrilateral, subtracting it the other.
        const double nx = -dy * f, ny = dx * f;
        return tPoly{{p.x + nx, p.y + ny}, {q.x + nx, q.y + ny}, {q.x - nx, q.y - ny}, {p.x - nx, p.y - ny}};
    };
    const tPoly q1 = quad(a, m), q2 = quad(m, c);
    Black l(32, 32);
    // Begun without a point, so the first LinesLineTo only sets the start. Three calls make the
    // two segments that q1 and q2 describe.
    l.LinesBegin(width);
    l.LinesLineTo(float(a.x), float(a.y));
    l.LinesLineTo(float(m.x), float(m.y));
    l.LinesLineTo(float(c.x), float(c.y));
    l.LinesDraw(0xFFFFFF, 0, 255);
    expectCoverage(
        l,
        [&](int x, int y) { return area(clipConvex(q1, pixelSquare(x, y))) + area(clipConvex(q2, pixelSquare(x, y))); },
        "lines");
}

// Checks the exact arithmetic of a fully covered span over random pixels, without the tolerance
// that the area tests allow.
TEST(VectorShapes, SpanBlendMovesAllFourBytesTowardsTheColour)
{
    // Full cover 255 with alpha a: k = 255 * a, p' = (p (65536 - k) + c k) >> 16 on blue, green, red and alpha.
    sdBitmap b;
    b.Create(4, 4, 1);
    fillRandom(b, 7);
    const std::vector<uint32_t> before = pixels(b);
    b.PolygonBegin(0, 0);
    b.PolygonLineTo(4, 0);
    b.PolygonLineTo(4, 4);
    b.PolygonLineTo(0, 4);
    b.PolygonDraw(0xEE123456, 3, 77); // the colour's top byte and the blend are not used
    // The target bytes run from blue upwards, and the fourth is the alpha 77 itself, so the stored
    // alpha moves towards 77 and not towards 255. With k = 19635, a blue byte 0 becomes 0x56 *
    // 19635 >> 16 = 25.
    const uint32_t k = 255 * 77, c[4] = {0x56, 0x34, 0x12, 77};
    for (int i = 0; i < 16; ++i) {
        // Both products are added before the one shift. Shifting them separately would lose a
        // fraction twice and could come out one lower.
        uint32_t expected = 0;
        for (int n = 0; n < 4; ++n)
            expected |= ((ch(before[i], n) * (65536 - k) + c[n] * k) >> 16) << (8 * n);
        ASSERT_EQ(b._access_bits()[i], expected) << i;
    }
}

// --- Clip ---

TEST(VectorShapes, NothingOutsideTheClipChanges)
{
    // A fixed seed repeats the same number sequence, so the round in a failure message can be run
    // again. Where several arguments of one call use f, the compiler chooses their order, so the
    // shapes may differ between compilers.
    std::mt19937 rng(42);
    auto f = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        sdBitmap b;
        b.Create(48, 40, 1);
        // One round in three works at a scale of 1.5, set before the clip rectangle so that both
        // are in force for the shapes.
        b.SetDPIScaling(round % 3 == 0 ? 1.5f : 1.0f);
        fillRandom(b, uint32_t(round));
        // Position, then width and height. Either size may come out as 0, so empty clips are among
        // the cases.
        const sdRect clip{int(f(0, 20)), int(f(0, 16)), int(f(0, 30)), int(f(0, 30))};
        b.SetClipRect(clip);
        // The final check takes its limits from the surface and not from clip, so it holds
        // whatever scaling or limiting SetClipRect applies to the rectangle.
        const _SGFX32_SURFACE* s = b.surface;
        const std::vector<uint32_t> before = pixels(b);
        for (int shape = 0; shape < 12; ++shape) {
            const uint32_t colour = rng();
            // Setting the low bit keeps alpha from being 0, which could make a shape invisible and
            // the round prove nothing.
            const unsigned char alpha = (unsigned char)(rng() | 1);
            const int blend = int(rng() % 6);
            switch (rng() % 8) {
            case 0:
                b.DrawFilledCircle(f(-5, 50), f(-5, 45), f(0, 25), colour, blend, alpha);
                break;
            // Radii up to 1 take the dot path, which case 0 with its range up to 25 seldom
            // reaches. The small excess to 1.2 also gives the smallest masks.
            case 1:
                b.DrawFilledCircle(f(-5, 50), f(-5, 45), f(0, 1.2f), colour, blend, alpha);
                break;
            case 2:
                // Line widths from -2 to 6 give both filled ellipses and rings, some of them wider
                // than the radius. The -1 leaves the number of segments to the method.
                b.DrawPolyCircle(f(-5, 50), f(-5, 45), f(1, 30), f(1, 30), colour, blend, alpha, f(-2, 6), -1);
                break;
            case 3:
                b.DrawPolyKnob(f(0, 48), f(0, 40), f(3, 25), f(-360, 360), colour, blend, alpha, f(0, 5), 0.8f, f(1, 4),
                               1.0f);
                break;
            case 4:
                b.DrawRoundedRect(sdFloatRect{f(-10, 40), f(-10, 30), f(0, 50), f(0, 50)}, f(0, 8), f(0, 3), colour,
                                  blend, alpha, 1.0f);
                break;
            case 5: {
                b.LinesBegin(f(0.5f, 6));
                for (int i = 0; i < 5; ++i)
                    b.LinesLineTo(f(-20, 70), f(-20, 60));
                b.LinesDraw(colour, blend, alpha);
                break;
            }
            // Six random corners far outside the bitmap usually cross one another and cut the clip
            // on several sides.
            case 6: {
                b.PolygonBegin();
                for (int i = 0; i < 6; ++i)
                    b.PolygonLineTo(f(-100, 150), f(-100, 150));
                b.PolygonDraw(colour, blend, alpha);
                break;
            }
            default: {
                // DrawFormula reads one value more than its width, so a width of 40 needs 41
                // values.
                float values[41];
                for (float& v : values)
                    v = f(-30, 30);
                b.DrawFormula(rng() & 1, sdRect{int(f(-10, 20)), int(f(0, 40)), 40, 10}, 0, f(0.5f, 3), 0, f(-5, 5),
                              values, colour, blend, alpha);
                break;
            }
            }
        }
        // Only pixels outside the clip are compared; what the shapes did inside is left to the
        // other tests.
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                if (x < s->clip_x1 || x >= s->clip_x2 || y < s->clip_y1 || y >= s->clip_y2) {
                    ASSERT_EQ(at(b, x, y), before[size_t(y) * b.GetWidth() + x]) << round << ": " << x << "," << y;
                }
    }
}

// --- Edge cases ---

int changedPixels(const sdBitmap& b)
{
    // Counts a pixel if any of its four bytes is set, so a pixel whose alpha alone was written
    // counts too.
    int n = 0;
    for (int i = 0; i < b.GetWidth() * b.GetHeight(); ++i)
        n += b._access_bits()[i] != 0;
    return n;
}

// Looks at the colour only. A dot blended normally also rewrites neighbours of weight 0: by
// refDot, alpha 0 then becomes 255 - (65025 >> 8) = 1, which changedPixels would count.
int greenPixels(const sdBitmap& b)
{
    int n = 0;
    for (int i = 0; i < b.GetWidth() * b.GetHeight(); ++i)
        n += ch(b._access_bits()[i], 1) != 0;
    return n;
}

TEST(VectorShapes, DotWeightSitsOnTheCentredPixel)
{
    struct Case
    {
        float radius;
        uint32_t green; // normal blend of white at alpha 255 on black: (w * 255) >> 8
    };
    // Radius 0.5: A = 127, weight 126 on the one pixel; 0.25 halves it (62).
    for (const Case& c : {Case{0.5f, 125}, Case{0.25f, 61}}) {
        Black b(20, 20);
        // 10.5 is the middle of pixel 10, so the share of the right and lower neighbours rounds
        // down to nothing and one pixel holds the whole weight.
        b.DrawFilledCircle(10.5f, 10.5f, c.radius, 0xFFFFFF, 0, 255);
        EXPECT_EQ(greenPixels(b), 1) << c.radius;
        EXPECT_EQ(ch(at(b, 10, 10), 1), c.green) << c.radius;
    }
}

// Pins the borders between the three ways of drawing a filled circle: up to radius 1 a dot, then a
// cached mask up to 18.5, and a polygon from 18.75.
TEST(VectorShapes, RadiusChoosesDotMaskOrPolygon)
{
    struct Case
    {
        float radius;
        int masksMade; // by the circle
        bool fourPixelsAtMost;
    };
    for (const Case& c : {Case{1.0f, 0, true}, Case{1.01f, 1, false}, Case{18.5f, 1, false}, Case{18.75f, 0, false}}) {
        Black b(60, 60);
        // The counter is not tied to one bitmap and keeps what earlier tests added, so only its
        // growth is compared. Each radius gets a fresh bitmap, so no mask from the previous case
        // can be reused.
        const int before = sdCircleMasksMade();
        b.DrawFilledCircle(30.5f, 30.5f, c.radius, 0xFFFFFF, 0, 255);
        EXPECT_EQ(sdCircleMasksMade() - before, c.masksMade) << c.radius;
        // Compared as a truth value, so it works both ways: a dot may touch at most four pixels,
        // and a mask or polygon must touch more.
        EXPECT_EQ(changedPixels(b) <= 4, c.fourPixelsAtMost) << c.radius;
    }
    // The polygon path blends by coverage (253 at full cover), the mask path through the alpha blender.
    Black poly(60, 60);
    poly.DrawFilledCircle(30.5f, 30.5f, 18.75f, 0xFFFFFF, 0, 255);
    EXPECT_EQ(ch(at(poly, 30, 30), 1), 253u);
}

TEST(VectorShapes, MasksAreReusedAndPlacedBySubPixel)
{
    Black b(40, 40);
    const int before = sdCircleMasksMade();
    // Masks are kept by radius in whole quarter pixels, rounded down: 5.1 * 4 = 20.4 and 5.2 * 4 =
    // 20.8 both give 20, while 5.3 * 4 = 21.2 gives 21.
    b.DrawFilledCircle(10.0f, 10.0f, 5.1f, 0xFFFFFF, 0, 255);
    b.DrawFilledCircle(20.0f, 20.0f, 5.2f, 0xFFFFFF, 0, 255); // E 20 again
    EXPECT_EQ(sdCircleMasksMade() - before, 1);
    b.DrawFilledCircle(20.0f, 20.0f, 5.3f, 0xFFFFFF, 0, 255); // E 21
    EXPECT_EQ(sdCircleMasksMade() - before, 2);
    // Masks survive Half, not Free.
    b.Half();
    b.Create(40, 40, 1);
    // Radius 5.0 gives 20 again, a size already made above. The count still rises to 3, so the
    // kept masks are gone once Half and Create have both run.
    b.DrawFilledCircle(20.0f, 20.0f, 5.0f, 0xFFFFFF, 0, 255);
    EXPECT_EQ(sdCircleMasksMade() - before, 3);

    // x.3 takes column fx = 1: the same picture as x.25, shifted by nothing.
    Black at3(30, 30), at25(30, 30), at0(30, 30);
    at3.DrawFilledCircle(12.3f, 12.0f, 4.0f, 0xFFFFFF, 0, 255);
    at25.DrawFilledCircle(12.25f, 12.0f, 4.0f, 0xFFFFFF, 0, 255);
    at0.DrawFilledCircle(12.0f, 12.0f, 4.0f, 0xFFFFFF, 0, 255);
    EXPECT_EQ(pixels(at3), pixels(at25));
    // The counterpart of the check above: a quarter pixel does change the picture, so the equality
    // is not due to the fraction being ignored.
    EXPECT_NE(pixels(at3), pixels(at0));
}

TEST(VectorShapes, ShapeEdgeCases)
{
    auto green = [](sdBitmap& b, int x, int y) { return ch(at(b, x, y), 1); };
    {
        // Ring 2 wide at radius 10: the centre stays empty; line width 12 fills the disc.
        Black ring(30, 30), disc(30, 30);
        ring.DrawPolyCircle(15, 15, 10, 10, 0xFFFFFF, 0, 255, 2, -1);
        disc.DrawPolyCircle(15, 15, 10, 10, 0xFFFFFF, 0, 255, 12, -1);
        EXPECT_EQ(green(ring, 15, 15), 0u);
        EXPECT_EQ(green(ring, 15, 6), 253u); // between radius 8 and 10 above the centre
        // The centre of this pixel is about 5.5 from the ring's centre, inside the inner radius 8.
        // In the disc the same pixel is full, because a line width beyond the radius leaves no
        // hole.
        EXPECT_EQ(green(ring, 15, 9), 0u);
        EXPECT_EQ(green(disc, 15, 15), 253u);
        EXPECT_EQ(green(disc, 15, 9), 253u);
    }
    {
        // Knob without a ring: only the pointer; 90 degrees points right.
        Black k(40, 40);
        k.DrawPolyKnob(20, 20, 15, 90, 0xFFFFFF, 0, 255, 0, 0.8f, 4, 1.0f);
        // The pointer covers only the right side. The empty pixels on the left, above and below
        // show that there is neither a ring nor a tail through the centre.
        EXPECT_EQ(green(k, 30, 20), 253u);
        EXPECT_EQ(green(k, 10, 20), 0u);
        EXPECT_EQ(green(k, 20, 8), 0u);
        EXPECT_EQ(green(k, 20, 32), 0u);
        EXPECT_EQ(green(k, 30, 14), 0u); // beside the bar
    }
    {
        Black filled(30, 30), hollow(30, 30);
        filled.DrawRoundedRect(sdFloatRect{2, 2, 26, 20}, 4, 0, 0xFFFFFF, 0, 255, 1.0f);
        hollow.DrawRoundedRect(sdFloatRect{2, 2, 26, 20}, 4, 2, 0xFFFFFF, 0, 255, 1.0f);
        EXPECT_EQ(green(filled, 15, 12), 253u);
        EXPECT_EQ(green(hollow, 15, 12), 0u);
        EXPECT_EQ(green(hollow, 15, 2), 253u);
        EXPECT_EQ(green(hollow, 2, 12), 253u);
        // The rectangle ends at x 28 and y 22. With the 2 pixel border lying inside it, column 26
        // and row 20 are the border's inner pixels and must still be full.
        EXPECT_EQ(green(hollow, 26, 12), 253u);
        EXPECT_EQ(green(hollow, 15, 20), 253u);
        EXPECT_EQ(green(filled, 2, 2), 0u); // the rounded corner leaves the corner pixel
    }
    {
        // Two line-tos without a pen: one segment; a draw right after the begin draws nothing.
        Black one(30, 30), none(30, 30);
        one.LinesBegin(4);
        one.LinesLineTo(5, 15);
        one.LinesLineTo(25, 15);
        one.LinesDraw(0xFFFFFF, 0, 255);
        EXPECT_EQ(green(one, 15, 15), 253u);
        // The line starts at x 5. A cap of half the width would reach back to x 3, so the empty
        // pixel shows that lines end flush with their points.
        EXPECT_EQ(green(one, 3, 15), 0u);
        none.LinesBegin(4);
        none.LinesDraw(0xFFFFFF, 0, 255);
        EXPECT_EQ(changedPixels(none), 0);
    }
    {
        // Before any begin: nothing; Half deletes the state.
        Black b(30, 30);
        // None of these calls may create the state themselves; they must return without effect
        // while vector_state is null.
        b.PolygonLineTo(1, 1);
        b.PolygonArc(10, 10, 5, 0, 1, false, 1);
        b.PolygonDraw(0xFFFFFF, 0, 255);
        b.LinesMoveTo(1, 1);
        b.LinesLineTo(20, 20);
        b.LinesDraw(0xFFFFFF, 0, 255);
        EXPECT_EQ(changedPixels(b), 0);
        EXPECT_EQ(b.vector_state, nullptr);
        b.PolygonBegin(1, 1);
        EXPECT_NE(b.vector_state, nullptr);
        b.Half();
        EXPECT_EQ(b.vector_state, nullptr);
        // Once Half has deleted the state, adding points and drawing must again be ignored, as
        // before the first begin.
        b.PolygonLineTo(10, 1);
        b.PolygonDraw(0xFFFFFF, 0, 255);
        EXPECT_EQ(changedPixels(b), 0);
    }
}

// --- Scalar references ---

uint32_t refDot(uint32_t p, int w, uint32_t colour, int blend)
{
    uint32_t c[3];
    for (int n = 0; n < 3; ++n) {
        const int d = int(ch(p, n)), k = int(ch(colour, n));
        switch (blend) {
        case 2:
            // Blue and red round up and green rounds down: with k and w both 1, blue gains 1 and
            // green nothing.
            c[n] = uint32_t(std::min(255, d + ((k * w + (n == 1 ? 0 : 255)) >> 8)));
            break;
        case 3:
            // The weight does not enter the colour here, so all four pixels of a dot are
            // multiplied in full, even those with weight 0.
            c[n] = uint32_t((d * k) >> 8);
            break;
        case 4:
            // 65791 is 65536 + 255. With w * k = 0 the shift then gives back 255 - d exactly, so
            // the pixel keeps its value; with plain rounding down it could not drift either way.
            c[n] = uint32_t(255 - (((255 - d) * (65791 - w * k)) >> 16));
            break;
        default:
            // k - d is negative when the colour is darker, and the shift then rounds down: d 1, k
            // 0, w 1 gives -1 >> 8 = -1, so the byte becomes 0.
            c[n] = uint32_t(d + ((w * (k - d)) >> 8));
            break;
        }
    }
    // Add clears the alpha byte, multiply and screen store the weight in it, and the others
    // combine the weight with the old alpha.
    const uint32_t a = blend == 2                 ? 0
                       : blend == 3 || blend == 4 ? uint32_t(w)
                                                  : 255 - (((255 - w) * (255 - ch(p, 3))) >> 8);
    return word(c[0], c[1], c[2], a);
}

TEST(VectorShapes, DotSplatEqualsTheReference)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        sdBitmap b;
        b.Create(8, 8, 1);
        fillRandom(b, rng());
        const std::vector<uint32_t> before = pixels(b);
        // With centres from 1 to 6 the four pixels stay within columns and rows 0 to 6 of the 8 by
        // 8 bitmap, so neither clipping nor the index below needs care.
        const float x = std::uniform_real_distribution<float>(1, 6)(rng);
        const float y = std::uniform_real_distribution<float>(1, 6)(rng);
        const float r = std::uniform_real_distribution<float>(0, 1)(rng);
        const uint32_t colour = rng();
        const int alpha = int(rng() & 0xFF), blend = int(rng() % 6);
        b.DrawFilledCircle(x, y, r, colour, blend, (unsigned char)alpha);
        // Moves the position back by half a pixel in 16.16 fixed point, less one unit. For x = 2.5
        // this is 163840 - 32767 = 131073: column 2 with a remainder of 1.
        const int32_t X = int32_t(x * 65536.0f) - 32767, Y = int32_t(y * 65536.0f) - 32767;
        // The horizontal fraction keeps 8 bits and the vertical one 16, so the weights below scale
        // them differently.
        const int64_t fx = (X >> 8) & 0xFF, fy = Y & 0xFFFF;
        // The radius in 256ths, scaled by alpha, is the dot's total strength: radius 1 at alpha
        // 255 gives 256 * 255 >> 8 = 255.
        const int64_t A = (int64_t(r * 256.0f) * alpha) >> 8;
        // Order: top left, top right, bottom left, bottom right. The top pair is shifted in two
        // steps and the bottom pair in one. The steps must stay as they are, because each drops a
        // fraction and the comparison is exact.
        const int w[4] = {int((((A * (65535 - fy)) >> 8) * (255 - fx)) >> 16),
                          int((((A * (65535 - fy)) >> 8) * fx) >> 16), int((A * fy * (255 - fx)) >> 24),
                          int((A * fy * fx) >> 24)};
        std::vector<uint32_t> expected = before;
        for (int i = 0; i < 4; ++i) {
            // The upper bit of i selects the row and the lower bit the column, matching the order
            // of the weights.
            const size_t at = size_t((Y >> 16) + (i >> 1)) * 8 + size_t((X >> 16) + (i & 1));
            expected[at] = refDot(before[at], w[i], colour, blend);
        }
        ASSERT_EQ(pixels(b), expected) << round;
    }
}

// Coverage blenders written from their table: add, multiply, screen, normal.
uint32_t refMask(uint32_t d, uint32_t v, uint32_t k, int blend)
{
    const uint32_t ka = ch(k, 3);
    switch (blend) {
    case 2: {
        // Only blue rounds up here, unlike the dot, where red does too. The alpha is not applied
        // again, as it is already in the colour bytes.
        const uint32_t add[3] = {(ch(k, 0) * v + 255) >> 8, (ch(k, 1) * v) >> 8, (ch(k, 2) * v) >> 8};
        return word(std::min(255u, ch(d, 0) + add[0]), std::min(255u, ch(d, 1) + add[1]),
                    std::min(255u, ch(d, 2) + add[2]), 0);
    }
    case 3: {
        uint32_t c[3];
        // The cover fades the factor from 255 towards the colour. Even cover 0 leaves a factor of
        // 255 and not 256, so a byte 200 becomes 199 throughout the mask's square.
        for (int n = 0; n < 3; ++n)
            c[n] = (ch(d, n) * (255 - (((255 - ch(k, n)) * v) >> 8))) >> 8;
        return word(c[0], c[1], c[2], ka);
    }
    case 4: {
        const uint32_t e = (v * ka) >> 8;
        const uint32_t i[3] = {255 - ch(d, 0), 255 - ch(d, 1), 255 - ch(d, 2)};
        // The channels differ in rounding. Blue multiplies at full precision and shifts once;
        // green and red first reduce the factor to at most 256. If the colour byte times e is 1,
        // green's factor stays 256 but red's drops to 255, so an inverted red of 100 becomes 99.
        const uint32_t b = ((65791 - ch(k, 0) * e) * i[0]) >> 16;
        const uint32_t g = (((16842496 - ch(k, 1) * e * 256) >> 16) * i[1]) >> 8;
        const uint32_t r = (((16777216 - ch(k, 2) * e * 256) >> 16) * i[2]) >> 8;
        return word(255 - (b & 0xFF), 255 - (g & 0xFF), 255 - (r & 0xFF), ka);
    }
    default: {
        const int w = int((v * ka) >> 8);
        uint32_t c[3];
        for (int n = 0; n < 3; ++n) {
            const int dc = int(ch(d, n));
            // floor rounds negative differences down too, which truncation towards zero would not.
            // White at cover 253 and alpha 255 on black has w = 252 and gives 251.
            c[n] = uint32_t(dc + int(std::floor(double((int(ch(k, n)) - dc) * w) / 256)));
        }
        return word(c[0], c[1], c[2], 255 - (((255 - uint32_t(w)) * (255 - ch(d, 3))) >> 8));
    }
    }
}

TEST(VectorShapes, MaskBlendingEqualsTheReference)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 120; ++round) {
        // From 1.05 to 18.7 the radius is 4 to 74 quarter pixels, so each round takes the mask
        // path and not the dot or polygon one.
        const float r = std::uniform_real_distribution<float>(1.05f, 18.7f)(rng);
        const float x = std::uniform_real_distribution<float>(2, 40)(rng);
        const float y = std::uniform_real_distribution<float>(2, 40)(rng);
        const uint32_t colour = rng();
        const int alpha = int(rng() & 0xFF), blend = int(rng() % 6);
        sdBitmap b;
        b.Create(44, 44, 1);
        b.SetClipRect(sdRect{1, 2, 40, 39});
        fillRandom(b, rng());
        const std::vector<uint32_t> before = pixels(b);
        b.DrawFilledCircle(x, y, r, colour, blend, (unsigned char)alpha);

        // The mask made as described: sixteen circles on a scratch bitmap, green byte.
        const int e = int(r * 4), g = e / 4 + 1, v = 2 * g + 1;
        sdBitmap scratch;
        scratch.Create(v, 16 * v, 0);
        // Picks one of sixteen masks by the quarter-pixel fractions: x 7.6 and y 9.3 give fx = 2,
        // fy = 1 and k = 6, the mask starting at row 6 * v.
        const int fx = int((x - std::floor(x)) * 4), fy = int((y - std::floor(y)) * 4), k = fx + 4 * fy;
        // Only the one circle needed is drawn, g pixels into its own square. The centre moves by
        // at most 0.75 and the radius stays below g, so the circle cannot spill into a
        // neighbouring square.
        scratch.DrawPolyCircle(float(g) + float(fx) / 4, float(k * v + g) + float(fy) / 4, float(e) / 4, float(e) / 4,
                               0xFFFFFF, 0, 255, -1, -1);
        // The normal, multiply and screen branches of refMask take the alpha from the top byte, so
        // it replaces the caller's top colour byte.
        uint32_t drawColour = (colour & 0xFFFFFF) | uint32_t(alpha) << 24;
        if (blend == 2)
            drawColour = word((ch(colour, 0) * uint32_t(alpha)) >> 8, (ch(colour, 1) * uint32_t(alpha)) >> 8,
                              (ch(colour, 2) * uint32_t(alpha)) >> 8, uint32_t(alpha));
        std::vector<uint32_t> expected = before;
        // Can be negative: x = 2 with g = 19 puts the left column at -17. The limits checked below
        // keep such pixels out of the index.
        const int left = int(std::floor(x)) - g, top = int(std::floor(y)) - g;
        for (int my = 0; my < v; ++my)
            for (int mx = 0; mx < v; ++mx) {
                const int px = left + mx, py = top + my;
                // The clip rectangle set above, as limits: columns 1 to 40 and rows 2 to 40.
                if (px < 1 || px >= 41 || py < 2 || py >= 41)
                    continue;
                // The green byte is used as cover directly and is 253 at most, so a mask never
                // reaches 255.
                const uint32_t m = ch(at(scratch, mx, k * v + my), 1);
                expected[size_t(py) * 44 + px] = refMask(before[size_t(py) * 44 + px], m, drawColour, blend);
            }
        ASSERT_EQ(pixels(b), expected) << round << " r " << r << " blend " << blend;
    }
}

// f holds the nine arguments of Process in call order: saturation change, common gain, common
// offset, then gains and offsets for red, green and blue. Pixels store blue first, hence the
// reversed indices below.
uint32_t refProcess(uint32_t p, const float f[9])
{
    // -1 gives k = 256, which moves a channel all the way to the luma; 1 gives -256, which doubles
    // its distance from it.
    const int64_t k = int64_t(f[0] * -256.0f);
    const float gains[3] = {f[5], f[4], f[3]}, offsets[3] = {f[8], f[7], f[6]};
    // The weights add up to 256, so a pixel with equal red and green keeps that value as its luma.
    // Blue does not count.
    const int64_t luma = (72 * int64_t(ch(p, 2)) + 184 * int64_t(ch(p, 1))) >> 8;
    uint32_t c[3];
    for (int n = 0; n < 3; ++n) {
        // Gain is in 256ths and offset in colour levels, so an offset of 0.5 adds 128. Both casts
        // cut towards zero, while the shifts in the lines below round down; the exact comparison
        // depends on this.
        const int64_t gain = int64_t(gains[n] * f[1] * 256.0f), offset = int64_t((offsets[n] + f[2]) * 256.0f);
        int64_t v = ch(p, n);
        if (f[0] != 0)
            v = v + (((luma - v) * k) >> 8);
        c[n] = uint32_t(std::clamp<int64_t>(offset + ((gain * v) >> 8), 0, 255));
    }
    return word(c[0], c[1], c[2], ch(p, 3));
}

TEST(VectorShapes, ProcessEqualsTheReference)
{
    std::mt19937 rng(9);
    auto f = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 60; ++round) {
        const float v[9] = {f(-1, 1), f(0, 2),        f(-0.5f, 0.5f), f(0, 2),       f(0, 2),
                            f(0, 2),  f(-0.5f, 0.5f), f(-0.5f, 0.5f), f(-0.5f, 0.5f)};
        sdBitmap b;
        b.Create(16, 9, 1);
        b.SetClipRect(sdRect{2, 2, 3, 3}); // the clip does not limit Process
        fillRandom(b, rng());
        const std::vector<uint32_t> before = pixels(b);
        b.Process(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        for (size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(b._access_bits()[i], refProcess(before[i], v)) << round << " pixel " << i;
    }
    sdBitmap b;
    b.Create(16, 9, 1);
    fillRandom(b, 1);
    const std::vector<uint32_t> before = pixels(b);
    // The neutral factors: a gain of 1 is 256 in fixed point, and 256 * v >> 8 is v, so no byte
    // may change.
    b.Process(0, 1, 0, 1, 1, 1, 0, 0, 0);
    EXPECT_EQ(pixels(b), before);
    b.Process(-1, 1, 0, 1, 1, 1, 0, 0, 0);
    for (size_t i = 0; i < before.size(); ++i) {
        const uint32_t grey = (72 * ch(before[i], 2) + 184 * ch(before[i], 1)) >> 8;
        ASSERT_EQ(b._access_bits()[i], word(grey, grey, grey, ch(before[i], 3))) << i;
    }
}

// --- Numeric helpers ---

TEST(VectorShapes, FastSineAndInverseSquareRoot)
{
    double worst = 0;
    for (int i = 0; i <= 100000; ++i) {
        const float s = -1.0f + 2.0f * float(i) / 100000;
        worst = std::max(worst, std::fabs(double(sdFastSinPi(s)) - std::sin(M_PI * double(s))));
    }
    EXPECT_LT(worst, 1e-4);
    double worstTurns = 0;
    for (int i = 0; i < 100000; ++i) {
        const float a = -3.0f + 6.0f * float(i) / 100000;
        float sine, cosine;
        // The angle is given in whole turns, not radians, so this range runs through six full
        // circles on both sides of zero.
        sdFastSinCos(a, &sine, &cosine);
        worstTurns = std::max(
            {worstTurns, std::fabs(sine - std::sin(2 * M_PI * a)), std::fabs(cosine - std::cos(2 * M_PI * a))});
    }
    EXPECT_LT(worstTurns, 2e-4); // float angles near +-3 turns lose a little to the fraction
    double worstRoot = 0;
    // Grows by one per cent per step, which spreads some 3,500 samples evenly over all magnitudes.
    // Multiplied by the true root, the result should be 1, so the deviation is the relative error.
    for (float v = 1e-6f; v < 1e9f; v *= 1.01f)
        worstRoot = std::max(worstRoot, std::fabs(double(sdFastInvSqrt(v)) * std::sqrt(double(v)) - 1));
    EXPECT_LT(worstRoot, 2e-3);
}

// Fractions are cut towards zero, and values beyond the limits, infinities included, stop at the
// nearest limit. NaN has no nearest limit, so it yields an empty optional that callers must
// handle.
TEST(VectorShapes, TruncLimitedSaturatesAndRejectsNaN)
{
    struct Case
    {
        double v;
        std::optional<int32_t> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{1.9, 1}, Case{-1.9, -1}, Case{1e30, 100}, Case{-1e30, -100}, Case{inf, 100},
                          Case{-inf, -100}, Case{std::nan(""), std::nullopt}, Case{100.0, 100}})
        EXPECT_EQ(sdTruncLimited(c.v, -100, 100), c.expected) << c.v;
}

// --- Mended faults ---

TEST(VectorShapes, HugeAndNonFiniteInputDrawsSafely)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // A first point far outside is limited like the others: the triangle still covers the bitmap's left half.
    Black b(20, 20);
    b.PolygonBegin(-1e30f, -1e30f);
    b.PolygonLineTo(10, -1e30f);
    b.PolygonLineTo(10, 1e30f);
    b.PolygonLineTo(-1e30f, 1e30f);
    b.PolygonDraw(0xFFFFFF, 0, 255);
    // The four points enclose everything left of x 10, so x 5 is full and x 15 stays empty.
    EXPECT_EQ(ch(at(b, 5, 10), 1), 253u);
    EXPECT_EQ(ch(at(b, 15, 10), 1), 0u);

    // The first point of a contour is limited like the others: -1e30, 1e30 draws as -31250, 31250 pixels.
    Black huge(24, 24), limited(24, 24);
    huge.PolygonBegin(-1e30f, 1e30f);
    limited.PolygonBegin(-31250.0f, 31250.0f);
    for (sdBitmap* t : {static_cast<sdBitmap*>(&huge), static_cast<sdBitmap*>(&limited)}) {
        t->PolygonLineTo(20, 0);
        t->PolygonLineTo(20, 20);
        t->PolygonDraw(0xFFFFFF, 0, 255);
    }
    // Both long edges run at nearly 45 degrees, so at column 15 the shape spans from about y 4.5
    // to y 24.5 and this pixel is well inside.
    EXPECT_EQ(ch(at(huge, 15, 15), 1), 253u);
    EXPECT_EQ(pixels(huge), pixels(limited));

    // Non-finite points are skipped: the square is drawn as if they were absent.
    Black clean(20, 20), noisy(20, 20);
    for (sdBitmap* t : {&clean, &noisy}) {
        const bool noise = t == &noisy;
        t->PolygonBegin();
        // The first bad point would have opened the contour, so skipping it must leave 2, 2 as the
        // start. The other two fall between good points, where skipping must join their
        // neighbours.
        if (noise)
            t->PolygonLineTo(nan, 3);
        t->PolygonLineTo(2, 2);
        if (noise)
            t->PolygonLineTo(inf, 5);
        t->PolygonLineTo(12, 2);
        t->PolygonLineTo(12, 12);
        if (noise)
            t->PolygonLineTo(4, -inf);
        t->PolygonLineTo(2, 12);
        t->PolygonDraw(0xFFFFFF, 0, 255);
    }
    EXPECT_EQ(pixels(noisy), pixels(clean));

    // Counts of points from huge or non-finite radii and precisions are capped; nothing hangs or crashes.
    Black c(16, 16);
    // No pixel is checked in this loop: it passes if the calls return. The shapes may pile up on
    // one bitmap for that reason.
    for (float r : {nan, inf, -inf, 1e30f, -1e30f, -60.0f, 3.0f}) {
        c.PolygonBegin();
        c.PolygonArc(8, 8, r, 0, 1, false, 1e30f);
        c.PolygonArc(8, 8, 3, nan, inf, true, inf);
        c.PolygonDraw(0xFFFFFF, 0, 255);
        c.DrawPolyCircle(8, 8, r, r, 0xFFFFFF, 0, 255, r, -1);
        c.DrawFilledCircle(8, 8, r, 0xFFFFFF, 0, 255);
        c.DrawFilledCircle(r, r, 3, 0xFFFFFF, 0, 255);
        c.DrawFilledCircle(r, 5, 0.5f, 0xFFFFFF, 2, 255);
        c.DrawPolyKnob(8, 8, r, r, 0xFFFFFF, 0, 255, r, r, r, r);
        c.LinesBegin(r);
        c.LinesLineTo(1, 1);
        c.LinesLineTo(r, 14);
        c.LinesLineTo(14, 14);
        c.LinesDraw(0xFFFFFF, 0, 255);
    }
}

TEST(VectorShapes, ShapeWoundManyTimesDoesNotOverflowTheCoverage)
{
    // 100,000 points five to a turn wind 20,000 times round the centre; the rasterizer's per-pixel sum would
    // overflow beyond 16,383 windings, so the shape's later points are dropped.
    Black b(20, 20);
    b.PolygonBegin();
    b.PolygonArc(10, 10, 8, 0, 20000, false, 1e9f);
    b.PolygonDraw(0xFFFFFF, 0, 255);
    // Under the non-zero rule one winding fills the centre as fully as thousands do, so the
    // dropped points leave no trace here.
    EXPECT_EQ(ch(at(b, 10, 10), 1), 253u);
}

TEST(VectorShapes, LongShapesDrawWhole)
{
    // A 5000-point line equals the same line drawn with two points: its collinear quadrilaterals join.
    Black many(1000, 20), two(1000, 20);
    many.LinesBegin(0, 10, 4);
    for (int i = 1; i < 5000; ++i)
        many.LinesLineTo(float(i) * 0.2f, 10);
    many.LinesDraw(0xFFFFFF, 0, 255);
    two.LinesBegin(0, 10, 4);
    // Repeats the float expression of the loop's last step, so both lines end on exactly the same
    // value, about 999.8.
    two.LinesLineTo(float(4999) * 0.2f, 10);
    two.LinesDraw(0xFFFFFF, 0, 255);
    // Guards the comparison below, which would also pass if both lines stopped short of their end.
    EXPECT_EQ(ch(at(many, 995, 10), 1), 253u);
    EXPECT_EQ(pixels(many), pixels(two));

    // A filled circle of 20,000 segments is symmetric about both axes through its centre.
    Black c(40, 40);
    c.DrawPolyCircle(20, 20, 15, 15, 0xFFFFFF, 0, 255, -1.0f, 20000);
    int worst = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The centre 20 lies on the border between pixels 19 and 20, so column x mirrors to 39
            // - x, and rows likewise.
            const int v = int(ch(at(c, x, y), 1));
            worst = std::max(
                {worst, std::abs(v - int(ch(at(c, 39 - x, y), 1))), std::abs(v - int(ch(at(c, x, 39 - y), 1)))});
        }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(ch(at(c, 6, 20), 1), 253u);
}

TEST(VectorShapes, ProcessIgnoresNonFiniteFactors)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    sdBitmap b;
    b.Create(8, 8, 1);
    fillRandom(b, 11);
    const std::vector<uint32_t> before = pixels(b);
    // Each non-finite factor must act as its neutral value, 0 for saturation and offsets and 1 for
    // gains, which makes the whole call the identity.
    b.Process(nan, inf, -inf, nan, 1, inf, nan, -inf, 0);
    EXPECT_EQ(pixels(b), before);
    // Huge finite factors saturate.
    b.Process(0, 1, 0, 1e30f, 1, 1, 0, 0, -1e30f);
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(ch(b._access_bits()[i], 2), ch(before[i], 2) == 0 ? 0u : 255u) << i;
        ASSERT_EQ(ch(b._access_bits()[i], 0), 0u) << i;
    }
}

TEST(VectorShapes, FormulaWithNegativeWidthDrawsNothing)
{
    // The calls for negative widths pass a pointer into the middle, so a read just before it would
    // still find 5.0 and show up as drawn pixels.
    std::vector<float> values(8, 5.0f);
    Black b(20, 20);
    // Width -1 would read values[-1] for its last point.
    b.DrawFormula(true, sdRect{2, 10, -1, 5}, 0, 1, 0, 0, values.data() + 4, 0xFFFFFF, 0, 255);
    b.DrawFormula(false, sdRect{2, 10, -3, 5}, 0, 1, 0, 0, values.data() + 4, 0xFFFFFF, 0, 255);
    EXPECT_EQ(changedPixels(b), 0);
    // Width 0 takes one value: the triangle from the base at x 2 to the curve's last point at x 3.
    b.DrawFormula(true, sdRect{2, 10, 0, 5}, 0, 1, 0, 0, values.data(), 0xFFFFFF, 0, 255);
    EXPECT_GT(ch(at(b, 2, 13), 1), 100u);
    EXPECT_EQ(ch(at(b, 2, 16), 1), 0u);
}

// --- The callers' call forms ---

TEST(VectorShapes, CallersCallForms)
{
    // Reads one pixel's green byte; with white on black, 253 means full polygon cover and 0
    // untouched.
    auto green = [](sdBitmap& b, int x, int y) { return ch(at(b, x, y), 1); };
    {
        // Circle record: polygon circle with line width f7 and automatic segments, blend 0.
        Black b(40, 40);
        b.DrawPolyCircle(20, 20, 12, 12, 0xFFFFFF, 0, 255, 3.0f, -1);
        EXPECT_EQ(green(b, 20, 9), 253u);
        EXPECT_EQ(green(b, 20, 20), 0u);
        Black d(40, 40);
        d.DrawPolyCircle(20, 20, 12, 8, 0xFFFFFF, 0, 255, -1.0f, -1);
        EXPECT_EQ(green(d, 20, 20), 253u);
        EXPECT_EQ(green(d, 20, 10), 0u); // ry 8: above the ellipse
        EXPECT_EQ(green(d, 10, 20), 253u);
    }
    {
        // Point-map dot: filled circle with screen blend 4.
        Black b(20, 20);
        b.DrawFilledCircle(10, 10, 3, 0xFFFFFF, 4, 200);
        // By the screen branch of refMask: cover 253 at alpha 200 gives e = 197, the inverted
        // green 255 shrinks to 59, and the pixel reads 196.
        EXPECT_GT(green(b, 10, 10), 190u);
        EXPECT_EQ(green(b, 2, 2), 0u);
    }
    {
        // Vector knob: pointer end 0.8, ring width f8, precision 1.0; at 0 degrees the pointer points up.
        Black b(40, 40);
        b.DrawPolyKnob(20, 20, 15, 0, 0xFFFFFF, 5, 255, 3, 0.8f, 4, 1.0f);
        EXPECT_EQ(green(b, 20, 6), 253u);  // ring top
        EXPECT_EQ(green(b, 20, 33), 253u); // ring bottom
        EXPECT_EQ(green(b, 20, 12), 253u); // pointer bar
        EXPECT_EQ(green(b, 20, 26), 0u);   // below the centre: empty
        EXPECT_EQ(green(b, 14, 12), 0u);
    }
    {
        // Dial from 0 to 90 degrees: the top-right quarter of the band.
        Black b(40, 40);
        b.DrawPolyDial(20, 20, 15, 0, 90, 0xFFFFFF, 5, 255, 4, 1.0f);
        // About 13.4 from the centre at 45 degrees, in the middle of the band. The next two probes
        // mirror it into quarters outside the range.
        EXPECT_EQ(green(b, 29, 10), 253u);
        EXPECT_EQ(green(b, 11, 10), 0u);
        EXPECT_EQ(green(b, 29, 30), 0u);
        EXPECT_EQ(green(b, 20, 20), 0u);
    }
    {
        // Partially rounded rectangle: only the top-left corner rounded.
        Black b(30, 30);
        b.DrawPartiallyRoundedRect(sdFloatRect{2, 2, 20, 20}, 6, 0x1, 0xFFFFFF, 0, 255, 1.0f);
        EXPECT_EQ(green(b, 2, 2), 0u);
        // The square spans 2 to 22, so 21 is its last column and row. These corners are full
        // because only the lowest bit of the corner mask is set.
        EXPECT_EQ(green(b, 21, 2), 253u);
        EXPECT_EQ(green(b, 21, 21), 253u);
        EXPECT_EQ(green(b, 2, 21), 253u);
        EXPECT_EQ(green(b, 12, 12), 253u);
    }
    {
        // 5-point polygon and 5-point line, and a closed gonio ring of lines.
        Black p(30, 30);
        p.PolygonBegin(5, 5);
        p.PolygonLineTo(25, 5);
        p.PolygonLineTo(25, 25);
        p.PolygonLineTo(15, 15);
        p.PolygonLineTo(5, 25);
        p.PolygonDraw(0xFFFFFF, 5, 255);
        EXPECT_EQ(green(p, 15, 8), 253u);
        // The fourth point at 15, 15 cuts a notch into the lower side, and this pixel lies in it.
        EXPECT_EQ(green(p, 15, 22), 0u);
        Black l(30, 30);
        // With three arguments the start point 3, 5 comes first and the width 2 last; with one
        // argument, as for the ring below, it is the width.
        l.LinesBegin(3, 5, 2);
        for (const Pt& q : {Pt{25, 5}, Pt{25, 25}, Pt{5, 25}, Pt{5, 10}})
            l.LinesLineTo(float(q.x), float(q.y));
        l.LinesDraw(0xFFFFFF, 5, 255);
        EXPECT_EQ(green(l, 15, 5), 253u);
        EXPECT_EQ(green(l, 25, 15), 253u);
        EXPECT_EQ(green(l, 15, 15), 0u);
        Black g(40, 40);
        g.LinesBegin(2);
        // Runs to 32 inclusive, so the last point falls on the first and closes the ring; lines do
        // not close by themselves.
        for (int i = 0; i <= 32; ++i)
            g.LinesLineTo(20 + 12 * std::sin(2 * kPi * float(i) / 32), 20 - 12 * std::cos(2 * kPi * float(i) / 32));
        g.LinesDraw(0xFFFFFF, 0, 255);
        EXPECT_EQ(green(g, 20, 8), 253u);
        EXPECT_GT(green(g, 31, 20), 200u);
        EXPECT_EQ(green(g, 20, 20), 0u);
    }
    {
        // Bitmap commands: nine percentages / 100, and three colour bytes / 255 as gains.
        sdBitmap b;
        b.Create(4, 4, 1);
        fillRandom(b, 4);
        const std::vector<uint32_t> before = pixels(b);
        // Saturation -100 per cent with neutral gains and offsets, so the result must be the
        // pixel's luma in the three colour bytes.
        const int percent[9] = {-100, 100, 0, 100, 100, 100, 0, 0, 0};
        b.Process(percent[0] / 100.0f, percent[1] / 100.0f, percent[2] / 100.0f, percent[3] / 100.0f,
                  percent[4] / 100.0f, percent[5] / 100.0f, percent[6] / 100.0f, percent[7] / 100.0f,
                  percent[8] / 100.0f);
        const uint32_t grey = (72 * ch(before[0], 2) + 184 * ch(before[0], 1)) >> 8;
        EXPECT_EQ(b._access_bits()[0], word(grey, grey, grey, ch(before[0], 3)));
        sdBitmap c;
        c.Create(4, 4, 1);
        fillRandom(c, 4);
        c.Process(0, 1, 0, 255 / 255.0f, 0 / 255.0f, 128 / 255.0f, 0, 0, 0);
        for (size_t i = 0; i < before.size(); ++i) {
            const uint32_t p = c._access_bits()[i];
            ASSERT_EQ(ch(p, 2), ch(before[i], 2)) << i;
            ASSERT_EQ(ch(p, 1), 0u) << i;
            // 128 / 255 * 256 is 128.5 and is cut to a gain of 128, so a blue byte 200 becomes
            // 100.
            ASSERT_EQ(ch(p, 0), (int64_t(128 / 255.0f * 256.0f) * ch(before[i], 0)) >> 8) << i;
            ASSERT_EQ(ch(p, 3), ch(before[i], 3)) << i;
        }
    }
}

} // namespace
