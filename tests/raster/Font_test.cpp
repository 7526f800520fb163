/*
 * Checks glyph detection on sprite-sheet fonts, text layout with and without wrapping, and the
 * sdFont and sdFontText classes on top of them. The detection tests paint boxes on a key-coloured
 * sheet, let sfont_create_auto_custom find them, and compare rectangles, advances and the code map
 * with numbers that follow from the boxes. The layout tests pass text through letters() or
 * format(), which size the letter buffer before the call and cut it to the reported count
 * afterwards. Expected values are derived from box coordinates, so moving a box means working them
 * out again.
 */
#include "raster/Font.h"

#include "tests/raster/PixelTestHelpers.h"
#include "tests/raster/RasterTestImages.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kKey = 0xFF000000;
constexpr uint32_t kInk = 0xFFFFFFFF;

struct Box
{
    int x, y, w, h;
};

// A sheet of the key colour with the given boxes inked.
std::vector<uint32_t> sheet(int w, int h, const std::vector<Box>& boxes)
{
    // The vector holds one pixel more than the sheet. Tests that need the exact size drop it: one
    // pops the last element, FontLoad leaves it out of the file.
    std::vector<uint32_t> px(size_t(w) * h + 1, kKey);
    for (const Box& b : boxes)
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                px[size_t(y) * w + x] = kInk;
    return px;
}

// Frees the font when the test's scope ends, also when a failed ASSERT returns early. It must not
// be copied, because both copies would free the same font.
struct FontPtr
{
    explicit FontPtr(_SFONT* f) : f(f) {}
    ~FontPtr() { sfont_free(f); }
    _SFONT* operator->() const { return f; }
    _SFONT* f;
};

std::vector<uint16_t> glyphset(int flags)
{
    // The 0xFFFF fill shows that the closing 0 is written by the call and was not there before.
    // The returned count leaves that 0 out, hence the + 1 that keeps it in the list.
    std::vector<uint16_t> list(200, 0xFFFF);
    list.resize(size_t(sfont_create_glyphset(list.data(), flags)) + 1);
    return list;
}

// r.letters points into the heap buffer of letters. Returning a Layout by move keeps that buffer,
// and so the pointer; a copy's r.letters would still point into the source.
struct Layout
{
    std::vector<_TEXT_LETTER> letters;
    _TEXT_RECTS r{};
};

Layout letters(const _SFONT* f, const std::string& text)
{
    Layout l;
    // One record for each byte of the text, plus one, has to exist before the call, which writes
    // through r.letters. The later resize only shrinks, so the buffer does not move.
    l.letters.resize(text.size() + 1);
    l.r.letters = l.letters.data();
    sfont_letters(f, text.c_str(), int(text.size()), &l.r);
    l.letters.resize(size_t(l.r.count));
    return l;
}

Layout format(const _SFONT* f, const std::string& text, int maxWidth, uint32_t flags, int tracking = 0)
{
    Layout l;
    l.letters.resize(text.size() + 1);
    l.r.letters = l.letters.data();
    // The exact size lets the sanitizer see a read past the text.
    std::vector<char> copy(text.begin(), text.end());
    // The layout call is given no length, so this zero marks where the text ends.
    copy.push_back(0);
    sfont_text_format(f, copy.data(), maxWidth, 999999, tracking, 0, 0, flags, &l.r);
    l.letters.resize(size_t(l.r.count));
    return l;
}

// With flags 2047 the list is 127, then 32-126 (95 codes), 160, and 161-255 (95 codes): 1 + 95 + 1
// + 95 = 192 codes, and the closing 0 makes 193.
TEST(GlyphSet, FlagsAppendTheirRangesInOrder)
{
    const auto all = glyphset(2047);
    ASSERT_EQ(all.size(), 193u);
    EXPECT_EQ(all[0], 127);
    EXPECT_EQ(all[1], 32);
    EXPECT_EQ(all[95], 126);
    EXPECT_EQ(all[96], 160);
    EXPECT_EQ(all[97], 161);
    EXPECT_EQ(all[191], 255);
    EXPECT_EQ(all[192], 0);
    EXPECT_EQ(glyphset(0x800 | 0x20).size(), 26u + 6 + 1);
    EXPECT_EQ(glyphset(0x800 | 0x400).size(), 95u + 1); // the six letters are already in 161-255
    EXPECT_EQ(glyphset(0x8), (std::vector<uint16_t>{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 0}));
}

TEST(GlyphDetection, FindsBoxesGapsAndAutomaticSpacing)
{
    // Band rows 1..4 (ends with empty row 5), glyphs of different heights and gaps.
    const std::vector<Box> boxes{{40, 1, 3, 4}, {45, 2, 1, 2}, {50, 1, 5, 3}};
    const auto px = sheet(60, 8, boxes);
    const uint16_t list[] = {127, 32, 65, 66, 0};
    // The -6666 asks for automatic spacing: the x of the first box less the 32 passed next, 40 -
    // 32 = 8. Glyph 0 therefore advances 3 + 8 = 11.
    FontPtr f(sfont_create_auto_custom(list, 3, -6666, 32, 0, 60, 8, px.data()));
    EXPECT_EQ(f->row_height, 5); // rows 1..5, the closing empty row included
    EXPECT_EQ(f->max_code, 127);
    EXPECT_EQ(f->glyph_count, 4);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const _SFONT_GLYPH& g = f->glyphs[i];
        EXPECT_EQ(g.x, boxes[size_t(i)].x);
        EXPECT_EQ(g.y, boxes[size_t(i)].y);
        EXPECT_EQ(g.w, boxes[size_t(i)].w);
        EXPECT_EQ(g.h, boxes[size_t(i)].h);
        EXPECT_EQ(g.yoffset, g.y);
        EXPECT_EQ(g.advance, g.w + 40 - 32); // spacing from the first box
    }
    // The sheet ran out of boxes: the last code copies glyph 0.
    EXPECT_EQ(f->glyphs[3].x, 40);
    EXPECT_EQ(f->glyphs[3].w, 3);
    // 65 is the third code in the list, so it maps to index 2. 64 is not listed and falls back to
    // glyph 0.
    EXPECT_EQ(f->code_map[65], 2);
    EXPECT_EQ(f->code_map[64], 0);
}

TEST(GlyphDetection, SpaceExtraGrowsTheSpaceAdvanceOnly)
{
    const auto px = sheet(20, 4, {{1, 0, 2, 4}, {5, 0, 4, 4}, {11, 0, 3, 4}});
    const uint16_t list[] = {127, 32, 65, 0};
    // Spacing is fixed at 1 here and the extra for the space is -1. The second box belongs to code
    // 32, so its advance is 4 + 1 - 1 = 4, while the others get width + 1.
    FontPtr f(sfont_create_auto_custom(list, 3, 1, 0, -1, 20, 4, px.data()));
    EXPECT_EQ(f->row_height, 4); // ink from row 0 to the last row: the whole sheet
    EXPECT_EQ(f->glyphs[0].advance, 3);
    EXPECT_EQ(f->glyphs[1].advance, 4 + 1 - 1);
    EXPECT_EQ(f->glyphs[2].advance, 4);
}

TEST(GlyphDetection, SheetsWithoutGlyphsGiveEmptyGlyphs)
{
    struct Case
    {
        const char* name;
        int w, h;
        std::vector<Box> boxes;
    };
    // Ink that starts below row 0 needs an empty row after it to close the band. In the second
    // case rows 2 to 5 reach the sheet's last row, so no band is found, unlike ink that starts in
    // row 0.
    const Case cases[] = {
        {"no ink", 16, 6, {}},
        {"band from below row 0 to the last row", 16, 6, {{2, 2, 3, 4}}},
        {"one pixel sheet", 1, 1, {}},
    };
    const auto list = glyphset(2047);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized: a read outside the sheet is a sanitizer error.
        auto px = sheet(c.w, c.h, c.boxes);
        px.pop_back();
        FontPtr f(sfont_create_auto_custom(list.data(), 9, -6666, 32, -1, c.w, c.h, px.data()));
        // The OR is 0 only when all four fields are 0, so neither the spacing nor the -1 for the
        // space may leak into an empty glyph's advance.
        for (int i = 0; i < f->glyph_count; ++i)
            ASSERT_EQ(f->glyphs[i].w | f->glyphs[i].h | f->glyphs[i].x | f->glyphs[i].advance, 0) << i;
    }
}

TEST(DefaultFont, HasAllGlyphsInListOrder)
{
    sdFont font;
    font.CreateDefault(0);
    ASSERT_NE(font.object, nullptr);
    const _SFONT* f = font.object->font;
    const _SGFX32_SURFACE& s = font.object->sheet;
    EXPECT_EQ(s.w, 1136);
    EXPECT_EQ(s.h, 12);
    EXPECT_EQ(s.flags, SGFX32_OWN_BITS);
    EXPECT_EQ(s.bits[0], 0u);
    EXPECT_EQ(f->baseline, 9);
    EXPECT_EQ(f->row_height, 12);
    EXPECT_EQ(f->glyph_count, 192);
    EXPECT_EQ(font.GetBaselineOffset(), 9);
    EXPECT_EQ(font.GetBitmapHeight(), 12);
    int end = 0;
    for (int i = 0; i < 192; ++i) {
        const _SFONT_GLYPH& g = f->glyphs[i];
        // Strictly greater than the previous end keeps at least one column between neighbours;
        // with end starting at 0, the first box cannot touch column 0.
        ASSERT_GT(g.x, end) << i; // separate boxes, left to right
        ASSERT_GT(g.w, 0) << i;
        ASSERT_EQ(g.advance, g.w) << i;
        end = g.x + g.w;
    }
    EXPECT_LT(end, 1136); // the unused run follows
    EXPECT_EQ(f->glyphs[f->code_map[32]].advance, 4);
    // Glyph 0 is a hollow box: its middle pixel is clear, its corners are inked.
    const _SFONT_GLYPH& box = f->glyphs[0];
    auto at = [&](int x, int y) { return s.bits[y * s.w + x]; };
    EXPECT_EQ(at(box.x + box.w / 2, box.y + box.h / 2), 0u);
    EXPECT_EQ(at(box.x, box.y), 0xFFAAAAAAu);
    EXPECT_EQ(at(box.x + box.w - 1, box.y + box.h - 1), 0xFFAAAAAAu);
}

TEST(Layout, LettersOfTheDefaultFont)
{
    sdFont font;
    font.CreateDefault(0);
    const _SFONT* f = font.object->font;
    const _SFONT_GLYPH& H = RasterTest::glyphOf(f, 'H');
    const _SFONT_GLYPH& i = RasterTest::glyphOf(f, 'i');
    const Layout hi = letters(f, "Hi");
    ASSERT_EQ(hi.r.count, 2);
    EXPECT_EQ(hi.letters[0].dy, H.y);
    EXPECT_EQ(hi.letters[1].dy, i.y);
    EXPECT_EQ(hi.letters[1].dx, H.advance);
    EXPECT_EQ(hi.letters[1].sx, i.x);
    EXPECT_EQ(hi.r.width, H.advance + i.advance);
    // A line is the row height times 1.2, truncated: 12 * 1.2 = 14.4 gives 14. Two lines give the
    // 28 below.
    EXPECT_EQ(hi.r.height, 14);

    // Without spaces or newlines and without a limit the word layout equals the letter layout.
    const Layout a = letters(f, "Wordlayout!");
    const Layout b = format(f, "Wordlayout!", 999999, 0);
    ASSERT_EQ(a.r.count, b.r.count);
    for (size_t k = 0; k < a.letters.size(); ++k)
        EXPECT_EQ(std::memcmp(&a.letters[k], &b.letters[k], sizeof(_TEXT_LETTER)), 0) << k;
    EXPECT_EQ(a.r.width, b.r.width);

    // The newline moves down a line and is then laid out as a letter itself, so 'A' starts after
    // glyph 0's advance and not at x 0.
    const Layout nl = letters(f, "\nA");
    EXPECT_EQ(nl.letters[1].dy, 14 + RasterTest::glyphOf(f, 'A').y);
    EXPECT_EQ(nl.letters[1].dx, f->glyphs[0].advance); // the newline draws glyph 0
    EXPECT_EQ(nl.r.height, 28);

    // 128 is not in the list; bytes of UTF-8 index the map as unsigned.
    const Layout high = letters(f, "\x80\xC3\xA9");
    EXPECT_EQ(high.letters[0].sx, f->glyphs[0].x);
    EXPECT_EQ(high.letters[1].sx, f->glyphs[f->code_map[0xC3]].x);
    EXPECT_EQ(high.letters[2].sx, f->glyphs[f->code_map[0xA9]].x);
}

TEST(Layout, CodesAboveTheMapUseGlyphZero)
{
    const auto px = sheet(20, 4, {{1, 0, 2, 4}, {5, 0, 4, 4}});
    // The highest code listed is 127, so the map has no entry for 0xC3 or 0xA9 and the layout must
    // compare with max_code before it looks them up.
    const uint16_t list[] = {127, 65, 0};
    FontPtr f(sfont_create_auto_custom(list, 3, 0, 0, 0, 20, 4, px.data()));
    // The literal is split because a hex escape takes every hex digit that follows: "\xA9A" would
    // be one escape.
    const Layout l = letters(f.f, "\xC3\xA9"
                                  "A");
    EXPECT_EQ(l.letters[0].sx, 1);
    EXPECT_EQ(l.letters[1].sx, 1);
    EXPECT_EQ(l.letters[2].sx, 5);
}

// A font of fixed boxes: every glyph 3 wide with advance 4, the space 2 wide with advance 3, rows 10 high.
struct SmallFont
{
    // Boxes must be in list order: 127, the space, then a to z. One key column parts neighbours,
    // so the spacing of 1 gives letters 3 + 1 = 4. Ink from row 0 to row 9 makes the whole sheet
    // the band.
    SmallFont(uint8_t scaled = 0)
    {
        std::vector<Box> boxes{{1, 0, 3, 10}, {5, 0, 2, 10}};
        for (int k = 0; k < 26; ++k)
            boxes.push_back({8 + 4 * k, 0, 3, 10});
        px = sheet(8 + 4 * 26, 10, boxes);
        std::vector<uint16_t> list{127, 32};
        for (int c = 'a'; c <= 'z'; ++c)
            list.push_back(uint16_t(c));
        list.push_back(0);
        f = sfont_create_auto_custom(list.data(), 8, 1, 0, 0, 8 + 4 * 26, 10, px.data());
        f->scaled = scaled;
    }
    ~SmallFont() { sfont_free(f); }
    std::vector<uint32_t> px;
    _SFONT* f;
};

TEST(Layout, WrapAlignAndBreakWords)
{
    SmallFont font;
    const int line = 12; // trunc(10 * 1.2)
    {
        SCOPED_TRACE("wrap aa bb");
        // "aa" takes 8 and the space brings x to 11, so "bb" no longer fits in 10 and moves down.
        // The space yields no letter, which is why four are counted while index still gives the
        // byte offset 3.
        const Layout l = format(font.f, "aa bb", 10, SFONT_WRAP);
        ASSERT_EQ(l.r.count, 4);
        EXPECT_EQ(l.letters[2].dx, 0);
        EXPECT_EQ(l.letters[2].dy, line);
        EXPECT_EQ(l.letters[2].index, 3);
        EXPECT_EQ(l.r.width, 8); // the first line's trailing space is not counted
        EXPECT_EQ(l.r.height, 2 * line);
    }
    {
        SCOPED_TRACE("centre and right");
        // "ab" is 8 wide; in 15 the free space is 7.
        EXPECT_EQ(format(font.f, "ab", 15, SFONT_CENTER).letters[0].dx, 3);
        // Centring wins when both flags are set: 7 / 2 gives 3, not 7. In the scaled font below,
        // the same free space gives 2.
        EXPECT_EQ(format(font.f, "ab", 15, SFONT_CENTER | SFONT_RIGHT).letters[0].dx, 3);
        EXPECT_EQ(format(font.f, "ab", 15, SFONT_RIGHT).letters[0].dx, 7);
        SmallFont scaled(1);
        EXPECT_EQ(format(scaled.f, "ab", 15, SFONT_CENTER).letters[0].dx, 2);
        EXPECT_EQ(format(font.f, "ab", 15, SFONT_CENTER).r.min_x, 3);
    }
    {
        SCOPED_TRACE("tracking");
        const Layout l = format(font.f, "abc", 999999, 0, 2);
        EXPECT_EQ(l.letters[1].dx, 6);
        EXPECT_EQ(l.letters[2].dx, 12);
    }
    {
        SCOPED_TRACE("no wrap drops letters past the width and the rest of the line");
        // 'c' would cover columns 8 to 10 and end at 11, past 10, so everything up to the newline
        // goes. 'g' is byte 8 of the text.
        const Layout l = format(font.f, "abcd ef\ng", 10, 0);
        ASSERT_EQ(l.r.count, 3);
        EXPECT_EQ(l.letters[1].dx, 4);
        EXPECT_EQ(l.letters[2].index, 8);
        EXPECT_EQ(l.letters[2].dy, line);
    }
    {
        SCOPED_TRACE("a word longer than the line breaks at the letter that passes it");
        // Wider than 10 from x 0: the empty first line ends, "abc" fits on the second, "de" starts the third.
        const Layout l = format(font.f, "abcde", 11, SFONT_WRAP);
        ASSERT_EQ(l.r.count, 5);
        EXPECT_EQ(l.letters[2].dx, 8);
        EXPECT_EQ(l.letters[2].dy, l.letters[0].dy);
        EXPECT_EQ(l.letters[3].dx, 0);
        EXPECT_EQ(l.letters[3].dy, l.letters[0].dy + line);
        EXPECT_EQ(l.letters[4].dx, 4);
        EXPECT_EQ(l.letters[4].index, 4);
    }
    {
        SCOPED_TRACE("a letter wider than the line is dropped");
        const Layout l = format(font.f, "ab", 2, SFONT_WRAP);
        EXPECT_EQ(l.r.count, 0);
    }
}

TEST(FontLoad, BaselineAndSpacingFromTheSheet)
{
    struct Case
    {
        int h;
        float scale;
        int baseline;
        int spaceAdvance; // box width 3, spacing 70 - (dpi >> 5), then the extra space -(dpi >> 10)
    };
    // Scale 2 means dpi 2048: the spacing is 70 - 64 = 6 and the extra -2, so the space advances 3
    // + 6 - 2 = 7. At scale 1 it is 3 + 38 - 1 = 40.
    const Case cases[] = {
        {12, 1.0f, 9, 3 + (70 - 32) - 1}, {22, 2.0f, 16, 3 + (70 - 64) - 2}, {23, 2.0f, 16, 3 + (70 - 64) - 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        const auto px = sheet(80, c.h, {{70, 0, 3, c.h}, {75, 0, 3, c.h}});
        const auto file = RasterTest::tgaFile(80, c.h, std::vector<uint32_t>(px.begin(), px.end() - 1));
        sdFont font;
        ASSERT_TRUE(font.Load(int(file.size()), file.data(), -6666, c.scale));
        EXPECT_EQ(font.object->font->baseline, c.baseline);
        EXPECT_EQ(font.object->font->glyphs[1].advance, c.spaceAdvance);
        // Integer division truncates: 23 rows at scale 2 report a height of 11, the same as 22
        // rows.
        EXPECT_EQ(font.GetBitmapHeight(), c.h * 1024 / int(c.scale * 1024));
        // The sheet is a member of the font object, so it may own its pixels but must not be
        // flagged as a record to be freed by itself.
        EXPECT_EQ(font.object->sheet.flags & SGFX32_OWN_SURFACE, 0);
    }
    sdFont bad;
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(bad.Load(3, junk, -6666, 1.0f));
    EXPECT_EQ(bad.GetBitmapHeight(), 0);
}

// One sdFontText is created again and again, so each step also checks that nothing of the previous
// text remains. A size of -1 reports the measured text; a given width of 50 is reported as it is.
TEST(FontText, MeasuresAndKeepsItsSettings)
{
    sdFont font;
    font.CreateDefault(0);
    const _SFONT* f = font.object->font;
    const int a = RasterTest::glyphOf(f, 'a').advance;
    sdFontText text;
    text.Create("aaa", font, -1, -1, 0, 0);
    EXPECT_EQ(text.GetWidth(), 3 * a);
    EXPECT_EQ(text.GetHeight(), 14);
    text.Create("a\na", font, -1, -1, SDFONTTEXT_LETTERS, 0);
    EXPECT_EQ(text.GetHeight(), 28);
    text.Create(nullptr, font, -1, -1, 0, 1);
    EXPECT_EQ(text.GetWidth(), 0);
    text.Create("aa", font, 50, 20, 0, 3);
    EXPECT_EQ(text.GetWidth(), 50);
    text.Update(nullptr, -6666); // keeps text and tracking
    EXPECT_EQ(text.record->rects.letters[1].dx, a + 3);
    const std::string longText(700, 'a');
    text.Create(longText.c_str(), font, -1, -1, 0, 0);
    EXPECT_EQ(text.record->rects.count, 700);
    EXPECT_EQ(text.GetWidth(), 700 * a);
}

} // namespace
