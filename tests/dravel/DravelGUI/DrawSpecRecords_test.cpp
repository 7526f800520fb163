// Each record against the sdBitmap calls it stands for: the target drawn through the interpreter must equal,
// pixel for pixel, a target drawn with the direct calls.

#include "dravel/DravelGUI/DrawSpecRecords.h"

#include "tests/dravel/DravelGUI/DrawSpecFixture.h"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace {

using namespace DrawSpecTest;

constexpr uint32_t kGrey = 0xFF404040u; // blend modes differ on it

class DrawSpecRecordsTest : public ::testing::Test
{
protected:
    // These targets serve the tests that draw by themselves; expectSameAs makes a fresh pair for
    // each case.
    void SetUp() override
    {
        makeTarget(target, 64, 64, kGrey);
        makeTarget(expected, 64, 64, kGrey);
        resources.addDefaultFontPair();
    }

    // Draws the list and the direct calls on fresh targets and compares them; the direct calls must draw.
    void expectSameAs(std::vector<float> floats, const std::function<void(sdBitmap&)>& direct, bool mustDraw = true)
    {
        // Both targets are refilled, so several cases can run in one test without drawing over
        // each other.
        makeTarget(target, 64, 64, kGrey);
        makeTarget(expected, 64, 64, kGrey);
        cList list;
        list.floats = std::move(floats);
        draw(resources, target, list);
        direct(expected);
        // Two untouched targets would compare equal, so the direct calls must leave a mark. A case
        // where nothing is to appear passes mustDraw as false.
        if (mustDraw) {
            EXPECT_GT(pixelsNot(expected, kGrey), 0) << "the case draws nothing";
        }
        EXPECT_EQ(differingPixels(target, expected), 0);
    }

    // A model value of 8-byte sequencer events.
    int addEvents(const char* name, const std::vector<std::array<int, 4>>& events)
    {
        std::vector<uint8_t> bytes;
        for (const auto& [time, status, note, velocity] : events) {
            // The time goes out low byte first: 960 is 0x3C0 and becomes C0 03 00 00. These ticks
            // count 1920 to a length of 1, so 960 lies halfway.
            for (int b = 0; b < 4; ++b)
                bytes.push_back(uint8_t(uint32_t(time) >> (8 * b)));
            bytes.insert(bytes.end(), {uint8_t(status), uint8_t(note), uint8_t(velocity), 0});
        }
        return resources.addData(name, bytes.data(), bytes.size());
    }

    cFakeResources resources;
    sdBitmap target;
    sdBitmap expected;
};

TEST_F(DrawSpecRecordsTest, VectorRecordsMakeTheirRasterCall)
{
    SCOPED_TRACE("drawLine with n = 2.5 reads a third point");
    // The first two points stand before the colour, further ones after the width. A fractional
    // count takes in the point it has begun, so 2.5 reads three. The opacity 0.5 gives 127, since
    // 127.5 loses its fraction.
    expectSameAs({1004, 5, 5, 50, 10, 0xFFFFFF, 0.5f, 2.5f, 3, 30, 50}, [](sdBitmap& b) {
        b.LinesBegin(5, 5, 3);
        b.LinesLineTo(50, 10);
        b.LinesLineTo(30, 50);
        b.LinesDraw(0xFFFFFF, 5, 127);
    });
    SCOPED_TRACE("drawPolygon with n = 3.5 reads four points, f8 unread");
    // The 99 is a value that would show in the picture or the point list if f8 were read.
    expectSameAs({1005, 5, 5, 50, 5, 0xFF8000, 1, 3.5f, 99, 55, 50, 10, 40}, [](sdBitmap& b) {
        b.PolygonBegin(5, 5);
        b.PolygonLineTo(50, 5);
        b.PolygonLineTo(55, 50);
        b.PolygonLineTo(10, 40);
        b.PolygonDraw(0xFF8000, 5, 255);
    });
    SCOPED_TRACE("drawCircle with a negative width fills");
    expectSameAs({1006, 30, 30, 20, 10, 0x00FF00, 1, -1, 0},
                 [](sdBitmap& b) { b.DrawPolyCircle(30, 30, 20, 10, 0x00FF00, 0, 255, -1, -1); });
    SCOPED_TRACE("drawCircle outlined");
    expectSameAs({1006, 30, 30, 20, 20, 0x00FF00, 1, 2.5f, 0},
                 [](sdBitmap& b) { b.DrawPolyCircle(30, 30, 20, 20, 0x00FF00, 0, 255, 2.5f, -1); });
    SCOPED_TRACE("drawFilledCircle screens (blend 4)");
    expectSameAs({1022, 30, 30, 12.5f, 0x806040, 0.8f},
                 [](sdBitmap& b) { b.DrawFilledCircle(30, 30, 12.5f, 0x806040, 4, 204); });
    SCOPED_TRACE("drawVectorKnob: pointer at 0.8, arc step 1.0");
    expectSameAs({1010, 32, 32, 20, 135, 0xFFFFFF, 1, 3, 4},
                 [](sdBitmap& b) { b.DrawPolyKnob(32, 32, 20, 135, 0xFFFFFF, 0, 255, 3, 0.8f, 4, 1.0f); });
    SCOPED_TRACE("drawVectorDial");
    expectSameAs({1011, 32, 32, 20, -120, 60, 0xFFFFFF, 1, 4},
                 [](sdBitmap& b) { b.DrawPolyDial(32, 32, 20, -120, 60, 0xFFFFFF, 0, 255, 4, 1.0f); });
    SCOPED_TRACE("drawRoundedRect outlined and filled");
    // The left edge of 4.5 must reach the raster call unrounded, as must the other edges of the
    // float rectangle.
    expectSameAs({1028, 4.5f, 4, 50, 40, 6, 2, 0xFFFF00, 1}, [](sdBitmap& b) {
        b.DrawRoundedRect(sdFloatRect{4.5f, 4, 50, 40}, 6, 2, 0xFFFF00, 0, 255, 1.0f);
    });
    expectSameAs({1028, 4.5f, 4, 50, 40, 6, 0, 0xFFFF00, 1}, [](sdBitmap& b) {
        b.DrawRoundedRect(sdFloatRect{4.5f, 4, 50, 40}, 6, 0, 0xFFFF00, 0, 255, 1.0f);
    });
    SCOPED_TRACE("drawPartiallyRoundedRect with corners 1 and 4");
    // The last float is a bit mask of corners: 5 = 1 + 4.
    expectSameAs({1029, 4, 4, 50, 40, 10, 0x00FFFF, 1, 5}, [](sdBitmap& b) {
        b.DrawPartiallyRoundedRect(sdFloatRect{4, 4, 50, 40}, 10, 5, 0x00FFFF, 0, 255, 1.0f);
    });
    SCOPED_TRACE("drawFilledRect and drawRect");
    // The 7s fill floats that the records span but do not use. The second record is found only if
    // the first is stepped over with its full nine floats.
    expectSameAs({1002, 3, 4, 20, 30, 0xFF0000, 0.5f, 7, 7, 1003, 30, 4, 20, 30, 3, 0x0000FF, 1, 7}, [](sdBitmap& b) {
        b.DrawFilledRect(sdRect{3, 4, 20, 30}, 0xFF0000, 0, 127);
        b.DrawRect(sdRect{30, 4, 20, 30}, 3, 0x0000FF, 0, 255);
    });
}

TEST_F(DrawSpecRecordsTest, MidiDataSymbolsByCategory)
{
    // Notes at t = 0.5 with full velocity: (32, 32) for style 1 with y = 32; a note-off and a note past the span are
    // skipped.
    const int kick = addEvents("kick", {{960, 0x90, 36, 127}, {960, 0x80, 38, 127}, {3840, 0x90, 38, 127}});
    // Status 0x91 instead of 0x90: the channel in the low four bits must not matter. The note
    // number picks the symbol: 36 a disc, 38 a cross, 50 a triangle.
    const int snare = addEvents("snare", {{960, 0x91, 38, 127}});
    const int hat = addEvents("hat", {{960, 0x90, 50, 127}});
    // 960 / 1920 * 64 puts the symbol at x = 32. The note at 3840 would be at twice the length of
    // 1 and is left out. The smaller black disc has to follow the larger one to leave a ring.
    expectSameAs({1015, 0, 32, 64, 64, 0xFFFFFF, 1, 1, float(kick), 1, 10}, [](sdBitmap& b) {
        b.DrawFilledCircle(32, 32, 7, 0xFFFFFF, 5, 255);
        b.DrawFilledCircle(32, 32, 5, 0, 5, 255);
    });
    expectSameAs({1015, 0, 32, 64, 64, 0xFFFFFF, 1, 1, float(snare), 1, 10}, [](sdBitmap& b) {
        b.LinesBegin(26, 26, 1.6f);
        b.LinesLineTo(38, 38);
        b.LinesDraw(0xFFFFFF, 5, 255);
        b.LinesBegin(38, 26, 1.6f);
        b.LinesLineTo(26, 38);
        b.LinesDraw(0xFFFFFF, 5, 255);
    });
    expectSameAs({1015, 0, 32, 64, 64, 0xFFFFFF, 1, 1, float(hat), 1, 10}, [](sdBitmap& b) {
        b.PolygonBegin(32, 27);
        b.PolygonLineTo(32, 37);
        b.PolygonLineTo(42, 32);
        b.PolygonDraw(0xFFFFFF, 5, 255);
    });
    // Style 0: one row of 10 pixels per category; the last 4 pixels take a small rectangle instead.
    const int rows = addEvents("rows", {{960, 0x90, 38, 127}, {1900, 0x90, 36, 127}, {480, 0x90, 50, 0}});
    // Rows are stacked from the bottom edge at 60: note 36 takes 50 to 60, note 38 takes 40 to 50
    // and note 50 takes 30 to 40. The tip lies 1.28 to the right, 2 percent of the width of 64.
    // Time 1900 falls at 63.3, inside the last four pixels, and so becomes the rectangle at 60.
    expectSameAs({1015, 0, 0, 64, 60, 0xFFFFFF, 1, 1, float(rows), 0, 10}, [](sdBitmap& b) {
        b.PolygonBegin(32, 40);
        b.PolygonLineTo(32, 50);
        b.PolygonLineTo(33.28f, 45);
        b.PolygonDraw(0xFFFFFF, 5, 255);
        b.DrawFilledRect(sdRect{60, 50, 4, 10}, 0xFFFFFF, 5, 255);
        b.PolygonBegin(16, 30);
        b.PolygonLineTo(16, 40);
        b.PolygonLineTo(17.28f, 35);
        b.PolygonDraw(0xFFFFFF, 5, 127); // velocity 0: half the alpha
    });
    // Length 0 draws nothing.
    cList none;
    // The same record as above with the length in f7 set to 0, so the events themselves are known
    // to be drawable.
    none.floats = {1015, 0, 0, 64, 60, 0xFFFFFF, 1, 0, float(rows), 0, 10};
    makeTarget(target, 64, 64, kGrey);
    draw(resources, target, none);
    EXPECT_EQ(pixelsNot(target, kGrey), 0);
}

TEST_F(DrawSpecRecordsTest, MusicalGridGroupsAndStops)
{
    // Builds the direct calls from pairs of x and width. The returned function holds xs by value,
    // because it runs after this call has ended.
    auto lines = [](std::vector<std::pair<int, int>> xs) {
        return [xs](sdBitmap& b) {
            for (const auto& [x, w] : xs)
                b.DrawFilledRect(sdRect{x, 2, w, 10}, 0xFFFFFF, 0, 127);
        };
    };
    SCOPED_TRACE("n = 4, length 4: one group");
    // Four steps of 60 / 4 = 15 pixels. The first line of a group is three pixels wide and centred
    // on its position, so it begins at -1.
    expectSameAs({1016, 0, 2, 60, 10, 0xFFFFFF, 0.5f, 4, 0.5f, 4},
                 lines({{-1, 3}, {15, 1}, {30, 1}, {45, 1}, {60, 1}}));
    SCOPED_TRACE("n = 4, length 8: the middle line twice, 1 then 3 pixels wide");
    // Eight steps of 7.5 pixels, cut to whole ones: 7, 15, 22 and so on. The line at 30 ends the
    // first group and opens the second. At half opacity the doubled pixel blends twice, so leaving
    // out either line changes the picture.
    expectSameAs({1016, 0, 2, 60, 10, 0xFFFFFF, 0.5f, 8, 0.5f, 4},
                 lines({{-1, 3}, {7, 1}, {15, 1}, {22, 1}, {30, 1}, {29, 3}, {37, 1}, {45, 1}, {52, 1}, {60, 1}}));
    SCOPED_TRACE("swing 0.75 moves the odd steps by a quarter step");
    // The offset is 0.75 - 0.5 = 0.25 of a step, or 3.75 pixels: 15 becomes 18.75 and 45 becomes
    // 48.75, both cut to whole pixels. The even steps stay in place.
    expectSameAs({1016, 0, 2, 60, 10, 0xFFFFFF, 0.5f, 4, 0.75f, 4},
                 lines({{-1, 3}, {18, 1}, {30, 1}, {48, 1}, {60, 1}}));
    // A negative count (and a length that makes the total negative) draws nothing and comes back.
    for (const std::vector<float>& empty : {std::vector<float>{1016, 0, 2, 60, 10, 0xFFFFFF, 1, 4, 0.5f, 0},
                                            std::vector<float>{1016, 0, 2, 60, 10, 0xFFFFFF, 1, 0, 0.5f, 4},
                                            std::vector<float>{1016, 0, 2, 60, 10, 0xFFFFFF, 1, 4, 0.5f, -6327},
                                            std::vector<float>{1016, 0, 2, 60, 10, 0xFFFFFF, 1, -4, 0.5f, -2}}) {
        cList list;
        list.floats = empty;
        makeTarget(target, 64, 64, kGrey);
        // Returning at all is part of the check. The last case has both numbers negative, so their
        // product is positive and testing that alone would not catch it.
        draw(resources, target, list);
        EXPECT_EQ(pixelsNot(target, kGrey), 0);
    }
}

TEST_F(DrawSpecRecordsTest, HeatMapColours)
{
    // Five equal stretches of 0.2, each raising or lowering one channel: black, blue, magenta,
    // red, yellow, white. At 0.1 blue is halfway, 127.5 cut to 0x7F. Values outside 0 to 1 take
    // the colour of the nearer end.
    const struct
    {
        float v;
        unsigned int colour;
    } kCases[] = {{-1, 0x000000},   {0, 0x000000},    {0.1f, 0x00007F}, {0.2f, 0x0000FF}, {0.4f, 0xFF00FF},
                  {0.5f, 0xFF007F}, {0.6f, 0xFF0000}, {0.8f, 0xFFFF00}, {1, 0xFFFFFF},    {7, 0xFFFFFF}};
    for (const auto& c : kCases)
        EXPECT_EQ(DrawSpec::Records::heatColour(c.v), c.colour) << c.v;
}

TEST_F(DrawSpecRecordsTest, SpectrumStyles)
{
    // The first two ids of the list are skipped.
    const int ids = resources.addFloatList("bins", {9, 9, 0.5f, 0.75f});
    SCOPED_TRACE("style 2: heat-map cells, alpha 229");
    // The width 40.9 is cut to 40, which gives two cells 20 apart, 18 wide after the gap of 2. The
    // value 0.75 is three quarters of the way from red at 0.6 to yellow at 0.8, so green is 191,
    // or 0xBF. Alpha 229 is 0.9 * 255 without its fraction.
    expectSameAs({1018, 4, 4, 40.9f, 20, float(ids), 2, 2, 2, 0}, [](sdBitmap& b) {
        b.DrawFilledRect(sdRect{4, 4, 18, 20}, 0xFF007F, 0, 229);
        b.DrawFilledRect(sdRect{22, 4, 18, 20}, 0xFFBF00, 0, 229);
    });
    SCOPED_TRACE("style 1: bars of even height, alpha from the value");
    // The bars are centred on y = 14. Height 0.5 * 20 = 10 starts at 9; 0.75 * 20 = 15 becomes 16
    // and starts at 6. With the same gap of 2 they are 16 wide, not 18 as in style 2. Alpha
    // follows the value: 127 and 191.
    expectSameAs({1018, 4, 4, 40, 20, float(ids), 2, 2, 1, 0xFFFFFF}, [](sdBitmap& b) {
        b.DrawFilledRect(sdRect{4, 9, 16, 10}, 0xFFFFFF, 0, 127);
        b.DrawFilledRect(sdRect{24, 6, 16, 16}, 0xFFFFFF, 0, 191);
    });
    SCOPED_TRACE("more bins than ids: the bins the ids hold");
    // The cell width comes from the four bins asked for, 40 / 4 = 10, not from the two that exist,
    // so the right half stays empty.
    expectSameAs({1018, 4, 4, 40, 20, float(ids), 4, 0, 2, 0}, [](sdBitmap& b) {
        b.DrawFilledRect(sdRect{4, 4, 10, 20}, 0xFF007F, 0, 229);
        b.DrawFilledRect(sdRect{14, 4, 10, 20}, 0xFFBF00, 0, 229);
    });
    // Holds just the two ids that are skipped, so no bin is left. The other cases below use a
    // style that draws nothing, a negative id and an id far beyond those created.
    const int shortList = resources.addFloatList("short", {1, 1});
    for (const std::vector<float>& nothing : {std::vector<float>{1018, 4, 4, 40, 20, float(shortList), 1, 0, 2, 0},
                                              std::vector<float>{1018, 4, 4, 40, 20, float(ids), 2, 0, 3, 0},
                                              std::vector<float>{1018, 4, 4, 40, 20, -5, 2, 0, 2, 0},
                                              std::vector<float>{1018, 4, 4, 40, 20, 1e9f, 2, 0, 2, 0}}) {
        cList list;
        list.floats = nothing;
        makeTarget(target, 64, 64, kGrey);
        draw(resources, target, list);
        EXPECT_EQ(pixelsNot(target, kGrey), 0) << nothing[5] << " style " << nothing[8];
    }
}

TEST_F(DrawSpecRecordsTest, GonioRings)
{
    const int first = resources.addFloatList("ring1", {1, 0.5f, 1, 0.5f});
    const int second = resources.addFloatList("ring2", {0.5f, 0.5f, 0.5f, 0.5f});
    // Centre (32, 32), scale 31.5; the points at 0, 90, 180 and 270 degrees.
    auto ring = [](sdBitmap& b, float cx, float r0, float r1) {
        // The angle 0 points down, since y grows downwards. r0 is the radius at 0 and 180 degrees,
        // r1 at 90 and 270; the last line returns to the first point to close the ring.
        b.LinesBegin(cx, 32 + r0, 2);
        b.LinesLineTo(cx + r1, 32);
        b.LinesLineTo(cx, 32 - r0);
        b.LinesLineTo(cx - r1, 32);
        b.LinesLineTo(cx, 32 + r0);
        b.LinesDraw(0xFFFFFF, 5, 255);
    };
    SCOPED_TRACE("one ring");
    // The radii are the list's values times 31.5: 1 gives 31.5 and 0.5 gives 15.75. With flag 0
    // the second list is named but not drawn.
    expectSameAs({1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(first), float(second), 4, 0},
                 [&](sdBitmap& b) { ring(b, 32, 31.5f, 15.75f); });
    SCOPED_TRACE("two rings, shifted by (width + 4) / 8");
    // The shift is (63 + 4) / 8 = 8.375, to the left for the first ring and to the right for the
    // second.
    expectSameAs({1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(first), float(second), 4, 1}, [&](sdBitmap& b) {
        ring(b, 32 - 8.375f, 31.5f, 15.75f);
        ring(b, 32 + 8.375f, 15.75f, 15.75f);
    });
    SCOPED_TRACE("flag 2: shifted, the second ring not drawn");
    expectSameAs({1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(first), float(second), 4, 2},
                 [&](sdBitmap& b) { ring(b, 32 - 8.375f, 31.5f, 15.75f); });
    SCOPED_TRACE("one point: a line back to itself (which the raster layer leaves out); more points than ids");
    // The lists are swapped, so the single point has the radius 0.5 * 31.5 = 15.75 and lies at y =
    // 47.75. mustDraw is false because a line without length leaves no pixel.
    expectSameAs(
        {1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(second), float(first), 1, 0},
        [&](sdBitmap& b) {
            b.LinesBegin(32, 47.75f, 2);
            b.LinesLineTo(32, 47.75f);
            b.LinesDraw(0xFFFFFF, 5, 255);
        },
        false);
    // 40 points are asked for and the list holds four. The angles must be spread over the four, or
    // the ring would shrink to a short arc.
    expectSameAs({1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(first), float(second), 40, 0},
                 [&](sdBitmap& b) { ring(b, 32, 31.5f, 15.75f); });
    for (float points : {0.0f, -3.0f}) {
        cList list;
        list.floats = {1020, 0, 0, 63, 63, 2, 0xFFFFFF, 1, float(first), float(second), points, 0};
        makeTarget(target, 64, 64, kGrey);
        draw(resources, target, list);
        EXPECT_EQ(pixelsNot(target, kGrey), 0);
    }
}

TEST_F(DrawSpecRecordsTest, SpliceWaveformAndMarkers)
{
    const float samples[] = {0.5f, 1.0f, 0.0f, 2.0f};
    const int sampleId = resources.addData("samples", samples, sizeof samples);
    // Two slice records: the first kept (A, B, C above the thresholds), the second not (C too small).
    std::vector<uint8_t> slices(80, 0);
    // Fills one 40-byte record: position at offset 8, strength at 16, then A, B and C at 20, 24
    // and 28. The bytes before and after stay zero.
    auto put = [&](size_t record, double position, float strength, float a, float b, float c) {
        std::memcpy(&slices[record * 40 + 8], &position, 8);
        std::memcpy(&slices[record * 40 + 16], &strength, 4);
        std::memcpy(&slices[record * 40 + 20], &a, 4);
        std::memcpy(&slices[record * 40 + 24], &b, 4);
        std::memcpy(&slices[record * 40 + 28], &c, 4);
    };
    put(0, 0.5, 2, 0.9f, 0.9f, 0.9f);
    // Differs from the kept record in C, which lies below its threshold of 0.5. Its marker would
    // stand at 10 + 0.25 * 4 = 11, and the expected calls have none there.
    put(1, 0.25, 4, 0.9f, 0.9f, 0.1f);
    const int sliceId = resources.addData("slices", slices.data(), slices.size());
    // Columns 10..13 from the right: a = 20 (gradients only), 0 (a dot), 10 (gradients), 5 (core and gradients).
    expectSameAs({1019, 10, 0, 4, 20, 0xFFFFFF, 1, 0xFF0000, 1, float(sampleId), float(sliceId), 0.5f, 0.5f, 0.5f, 0},
                 [](sdBitmap& b) {
                     // The amplitude a is the sample times the half height of 10: 0.5, 1, 0 and 2
                     // give 5, 10, 0 and 20 in columns 10 to 13. The tallest column reaches from
                     // -10 to 30, past the record's rectangle. The pairs of alphas are fades
                     // towards the outer ends.
                     b.DrawFilledRect(sdRect{13, 10, 1, 0}, 0xFFFFFF, 5, 255);
                     b.DrawFilledRect(sdRect{13, -10, 1, 20}, 0xFFFFFF, 5, 0, 255);
                     b.DrawFilledRect(sdRect{13, 10, 1, 20}, 0xFFFFFF, 5, 255, 0);
                     b.DrawFilledRect(sdRect{12, 10, 1, 1}, 0xFFFFFF, 5, 255);
                     b.DrawFilledRect(sdRect{11, 10, 1, 0}, 0xFFFFFF, 5, 255);
                     b.DrawFilledRect(sdRect{11, 0, 1, 10}, 0xFFFFFF, 5, 0, 255);
                     b.DrawFilledRect(sdRect{11, 10, 1, 10}, 0xFFFFFF, 5, 255, 0);
                     b.DrawFilledRect(sdRect{10, 5, 1, 10}, 0xFFFFFF, 5, 255);
                     b.DrawFilledRect(sdRect{10, 0, 1, 5}, 0xFFFFFF, 5, 0, 255);
                     b.DrawFilledRect(sdRect{10, 15, 1, 5}, 0xFFFFFF, 5, 255, 0);
                     // The marker of the kept slice, at 10 + 0.5 * 4 = 12 over the full height. It
                     // comes after the waveform and so lies on top of it.
                     b.DrawFilledRect(sdRect{12, 0, 1, 20}, 0xFF0000, 5, 255);
                 });
    // More columns than samples: the columns the samples cover, the rest stay empty.
    expectSameAs({1019, 10, 0, 40, 20, 0xFFFFFF, 1, 0xFF0000, 1, float(sampleId), -1, 0, 0, 0, 0}, [&](sdBitmap& b) {
        // The expected side is drawn by the interpreter too, with a width of 4, which the direct
        // calls above have already checked. It shows that each sample keeps one column instead of
        // being stretched over 40. The slice id -1 yields no markers.
        cList list;
        list.floats = {1019, 10, 0, 4, 20, 0xFFFFFF, 1, 0xFF0000, 1, float(sampleId), -1, 0, 0, 0, 0, 0, 0, 0};
        draw(resources, b, list);
    });
}

TEST_F(DrawSpecRecordsTest, SpliceLabelsAndLevelBars)
{
    std::vector<uint8_t> slices(40, 0);
    const double position = 0.25;
    const float strength = 2, value = 0.9f;
    std::memcpy(&slices[8], &position, 8);
    std::memcpy(&slices[16], &strength, 4);
    // One value for A, B and C, above the thresholds of 0 in the record, so the slice is kept.
    for (size_t at : {20u, 24u, 28u})
        std::memcpy(&slices[at], &value, 4);
    const int sliceId = resources.addData("slices", slices.data(), slices.size());
    const std::vector<float> record = {1019, 0, 4, 40, 40, 0xFFFFFF, 1, 0xFF0000, 0.5f, -1, float(sliceId), 0, 0, 0, 1};
    // Without level lists: the marker and two labels.
    cList list;
    list.floats = record;
    draw(resources, target, list);
    // The marker is one column of 40 pixels, so a count above 40 needs the labels as well.
    EXPECT_GT(pixelsNot(target, kGrey), 40) << "marker and labels";
    // With a level list for the slice: its bars at column + 2k - 1, standing on y + height.
    resources.levels = {{0.5f, 1.0f}};
    makeTarget(expected, 64, 64, kGrey);
    draw(resources, expected, list);
    sdBitmap withBars;
    makeTarget(withBars, 64, 64, kGrey);
    draw(resources, withBars, list);
    makeTarget(target, 64, 64, kGrey);
    // Takes the lists away again, so the interpreter draws just the marker and the labels and the
    // bars can be added by hand.
    resources.levels.clear();
    draw(resources, target, list);
    // The marker column is 0.25 * 40 = 10, so k = 1 and 2 give x = 11 and 13. The levels 0.5 and 1
    // are 5 and 10 pixels high and end at y + height = 44. The record's opacity of 0.5 gives 127.
    target.DrawFilledRect(sdRect{11, 39, 1, 5}, 0xFFFFFF, 5, 127);
    target.DrawFilledRect(sdRect{13, 34, 1, 10}, 0xFFFFFF, 5, 127);
    // The bars come before the labels in the record, which do not overlap them here.
    EXPECT_EQ(differingPixels(target, withBars), 0);
    // No font loaded: no labels, and no failure.
    resources.fonts.clear();
    makeTarget(target, 64, 64, kGrey);
    EXPECT_NO_THROW(draw(resources, target, list));
}

TEST_F(DrawSpecRecordsTest, DegradeIdentityBitDepthAndHold)
{
    // A repeatable scatter of colours: the unsigned product wraps around by definition. The alpha
    // byte is 0x80 rather than 0xFF, so a change to it shows up in the comparison.
    auto pattern = [](sdBitmap& b) {
        for (int k = 0; k < 64 * 64; ++k)
            b._access_bits()[k] = 0x80000000u | uint32_t(k * 2654435761u & 0xFFFFFF);
    };
    pattern(target);
    pattern(expected);
    cList identity;
    identity.floats = {1009, 0, 0, 64, 64, 1, 1, 1, 1};
    draw(resources, target, identity);
    EXPECT_EQ(differingPixels(target, expected), 0);

    cList fourBits;
    fourBits.floats = {1009, 0, 0, 64, 64, 1, 0.5f, 1, 1};
    // Drawn over the target of the identity case, which still holds the pattern. Depth 0.5 keeps
    // the upper four of eight bits in each colour channel and leaves alpha alone.
    draw(resources, target, fourBits);
    for (int k = 0; k < 64 * 64; ++k)
        ASSERT_EQ(target._access_bits()[k], expected._access_bits()[k] & 0xFFF0F0F0u) << k;

    // Rate 0.5 with hard steps holds each sample for two pixels; mix 0 changes nothing. Each odd pixel is brighter
    // than the sample held over it, where the mix of 65535 / 65536 lands exactly.
    for (sdBitmap* b : {&target, &expected})
        for (int k = 0; k < 64 * 64; ++k)
            b->_access_bits()[k] =
                (k & 1) == 0 ? 0x80000000u | uint32_t(k * 2654435761u & 0xF0F0F0) : b->_access_bits()[k - 1] | 0x0F0F0F;
    cList hold;
    // The second record runs over the result of the first. Its rate and depth would change the
    // picture strongly, so an unchanged result shows that mix 0 wins.
    hold.floats = {1009, 0, 0, 64, 64, 0.5f, 1, 1, 1, 1009, 0, 0, 64, 64, 0.1f, 0, 0, 0};
    draw(resources, target, hold);
    // x & ~1 is the even column whose sample is held: column 7 must show column 6. The width of 64
    // is even, so odd k in the pattern above means odd x.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(pixel(target, x, y), pixel(expected, x & ~1, y)) << x << ", " << y;
}

TEST_F(DrawSpecRecordsTest, DegradeKeepsToThePhysicalClipOfARetinaTarget)
{
    // Scale 2 makes the clip of 16 x 8 units cover 32 x 16 pixels. Each channel of 0x1F loses its
    // lower four bits and becomes 0x10 inside the clip.
    makeTarget(target, 64, 64, 0xFF1F1F1Fu, 2.0f);
    cList list;
    // The degraded rectangle of 64 x 64 units is larger than the target, so the clip alone limits
    // the change. The closing 1008 pops that clip again.
    list.floats = {1007, 0, 0, 16, 8, 0, 0, 0, 0, 1009, 0, 0, 64, 64, 1, 0.5f, 1, 1, 1008};
    draw(resources, target, list);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(pixel(target, x, y), x < 32 && y < 16 ? 0x101010u : 0x1F1F1Fu) << x << ", " << y;
}

TEST_F(DrawSpecRecordsTest, GraphRecordDrawsWithTheWindowsGraph)
{
    // 1.7 is cut to 1 on its way to the graph, the opacity 0.6 becomes 153, and the trailing 99
    // must have no effect.
    expectSameAs({1012, 2, 3, 58, 50, 0.3f, 0.4f, 0.6f, 0.7f, 0.3f, 0.5f, 0.2f, 1.7f, 0x3080FF, 0.6f, 0xFFFFFF, 1, 99},
                 [](sdBitmap& b) {
                     cDurvexGraphDrawing graph;
                     graph.draw(b, 2, 3, 58, 50, 0.3f, 0.4f, 0.6f, 0.7f, 0.3f, 0.5f, 0.2f, 1, 0x3080FF, 153, 0xFFFFFF,
                                255);
                 });
    // The expected picture came from a separate graph, so this shows that the interpreter used the
    // one the resources hand out.
    EXPECT_TRUE(resources.graph.initialized());
}

// The waveform record sets the drawer's look from the record, then draws it clipped to its rectangle.
TEST_F(DrawSpecRecordsTest, WaveformRecordSetsTheLookAndDrawsTheDrawerOfItsKey)
{
    // Creates the drawer under key 5, the key that the records below carry in f5.
    cZoomableWaveForm& drawer = resources.waveformDrawers[5];
    drawer.fChannels = 2;
    drawer.fFrames = 400;
    // 800 values for two channels of 400 frames, with the second half at half the amplitude so
    // that the two halves can be told apart.
    for (int k = 0; k < 800; ++k)
        drawer.fSamples.push_back(0.8f * std::sin(float(k) * 0.07f) * (k < 400 ? 1.0f : 0.5f));
    drawer.calculateMipLevels();
    // Returns the direct calls for one case. The four numbers are captured by value because the
    // function runs after this call has ended; the drawer is captured by reference.
    const auto direct = [&](float from, float to, float mode, float squash) {
        return [&, from, to, mode, squash](sdBitmap& b) {
            // A copy, taken after the interpreter has already drawn. Its look is set again by
            // hand, so the expected picture does not rest on what the record wrote and the drawer
            // itself stays as the record left it.
            cZoomableWaveForm look = drawer;
            look.fColors = {0x40C0FF, 0xFF8040};
            look.fDotColor = 0x40C0FF;
            // The record has no float for this value, yet drawing it must set the field.
            look.fSampleThreshold = 0.33f;
            look.fDotRadius = 3.0f;
            look.fBarWidth = 3.0f;
            look.fBarGap = 1.0f;
            look.fAlpha = 0.8f;
            b.SetClipRect(sdRect{4, 6, 50, 40});
            if (mode == 0.0f) {
                look.drawCurve(b, sdRect{4, 6, 50, 40}, from, to);
                look.drawSamples(b, sdRect{4, 6, 50, 40}, from, to);
            } else {
                look.drawStylizedCurve(b, sdRect{4, 6, 50, 40}, from, to, mode == 2.0f, squash);
            }
            // Opens the clip to the whole target again, so that it does not outlast the waveform.
            b.SetClipRect(sdRect{0, 0, 64, 64});
        };
    };
    const struct
    {
        float from, to, mode, squash;
    } kCases[] = {
        {0.0f, 1.0f, 0.0f, 0.0f},   {0.5f, 0.51f, 0.0f, 0.0f}, // envelope; curve with dots
        {0.1f, 0.9f, 1.0f, 0.3f},   {0.1f, 0.9f, 2.0f, 0.3f},  // bars; mirrored bars
        {0.2f, 0.7f, 0.005f, 0.0f},                            // |mode| < 0.01 is the curve
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        // The direct calls compare the mode with exactly 0, so values near it are mapped here:
        // 0.005 becomes 0.
        const float mode = std::fabs(c.mode) < 0.01f ? 0.0f : c.mode;
        // The colours close the record, led by their count, here 2. The record's length therefore
        // depends on its data.
        expectSameAs({1027, 4, 6, 50, 40, 5, c.from, c.to, c.mode, 3, 1, c.squash, 0.8f, 2, 0x40C0FF, 0xFF8040},
                     direct(c.from, c.to, mode, c.squash));
    }
    // Read from the drawer itself, since a picture in one mode need not show each of these fields.
    EXPECT_EQ(drawer.fColors, (std::vector<uint32_t>{0x40C0FF, 0xFF8040}));
    EXPECT_EQ(drawer.fDotColor, 0x40C0FFu);
    EXPECT_EQ(drawer.fSampleThreshold, 0.33f);
    EXPECT_EQ(drawer.fDotRadius, 3.0f);
    EXPECT_EQ(drawer.fBarWidth, 3.0f);
    EXPECT_EQ(drawer.fBarGap, 1.0f);
    EXPECT_EQ(drawer.fAlpha, 0.8f);

    // An unknown key draws nothing, and the record still spans its colours.
    expectSameAs({1027, 4, 6, 50, 40, 6, 0, 1, 0, 3, 1, 0, 1, 3, 1, 2, 3, 1002, 0, 0, 4, 4, 0xFFFFFF, 1, 0, 0},
                 [](sdBitmap& b) {
                     // The rectangle appears only if the interpreter steps over 14 floats and
                     // three colours, even though key 6 has no drawer. Stopping short would read a
                     // colour as an opcode.
                     b.DrawFilledRect(sdRect{0, 0, 4, 4}, 0xFFFFFF, 0, 255);
                 });
    // No colours: white, and the dots keep their colour.
    expectSameAs({1027, 4, 6, 50, 40, 5, 0, 1, 1, 3, 1, 0, 1, 0}, [&](sdBitmap& b) {
        // Runs after the interpreter has drawn, so the drawer already carries the look of this
        // record, with no colours, and is used as it stands.
        b.SetClipRect(sdRect{4, 6, 50, 40});
        drawer.drawStylizedCurve(b, sdRect{4, 6, 50, 40}, 0, 1, false, 0);
    });
    EXPECT_TRUE(drawer.fColors.empty());
    // The value left by the earlier cases: a record without colours has no first colour to give to
    // the dots.
    EXPECT_EQ(drawer.fDotColor, 0x40C0FFu);
}

} // namespace
