/*
 * Turns a glyph sheet into a bitmap font and lays out single-byte text as positioned glyph boxes.
 * Building a font cuts the sheet at empty columns and gives the n-th box to the n-th code of a
 * list, so list and sheet must agree in order. Layout measures each word raw, then wraps or cuts
 * it within the same letter buffer and aligns each line as it ends. A text record copies its text
 * but points at its font, so the font object must outlive it. Layout works in sheet pixels; the
 * public getters convert to logical units.
 */
#include "raster/Font.h"

#include "raster/DefaultFontTable.h"
#include "raster/ImageLoad.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// As a sheet spacing this asks for a value derived from the first glyph's left margin; as a
// tracking passed to Update it keeps the current one. Neither can therefore really be -6666.
constexpr int kAutoSpacing = -6666;
constexpr int kUnlimited = 999999;
// Layout positions stay within this, far beyond any surface: sums of two of them and a glyph's offset cannot
// overflow, whatever spacing, tracking or line gap a script passes.
constexpr int64_t kLayoutLimit = 1 << 29;

int layoutPosition(int64_t v)
{
    return int(std::clamp(v, -kLayoutLimit, kLayoutLimit));
}

int lineStep(const _SFONT* font)
{
    // The fraction is dropped: a row height of 12 gives a step of 14.
    return int(font->row_height * 1.2);
}

const _SFONT_GLYPH& glyphOf(const _SFONT* font, unsigned code)
{
    // Codes above max_code and codes missing from the list both end at glyph 0, because the map
    // starts out zeroed.
    return font->glyphs[code > font->max_code ? 0 : font->code_map[code]];
}

// Logical units of a sheet measure: value * 1024 / dpi_scale.
int fontToLogical(int v, int dpiScale)
{
    // The product is formed in 64 bits so that large measures cannot overflow. At a scale of 1536,
    // 20 sheet pixels give 13 units.
    return dpiScale == 1024 ? v : int(int64_t(v) * 1024 / dpiScale);
}

} // namespace

// Writes the codes in the order the sheet must show them, ends them with 0 and returns their
// number. Code 127 comes first, so with bit 0x1 its box becomes glyph 0, the fallback. The largest
// result is 192 codes plus the terminator.
int sfont_create_glyphset(uint16_t* list, int flags)
{
    int n = 0;
    auto range = [&](int bit, int from, int to) {
        if (flags & bit)
            for (int c = from; c <= to; ++c)
                list[n++] = uint16_t(c);
    };
    range(0x1, 127, 127);
    range(0x2, 32, 32);
    range(0x4, 33, 47);
    range(0x8, 48, 57);
    range(0x10, 58, 64);
    range(0x20, 65, 90);
    range(0x40, 91, 96);
    range(0x80, 97, 122);
    range(0x100, 123, 126);
    range(0x200, 160, 160);
    range(0x400, 161, 255);
    // These six codes already lie in 161 to 255. Adding them twice would claim further boxes, and
    // the map would keep the later index.
    if ((flags & 0x800) && !(flags & 0x400))
        for (uint16_t c : {0xE5, 0xC5, 0xE4, 0xC4, 0xF6, 0xD6})
            list[n++] = c;
    list[n] = 0;
    return n;
}

// Finds the first band of non-empty rows and turns each run of inked columns in it into a glyph.
// The list must end with 0. The pixels are read during the call and not kept; the result is
// released with sfont_free.
_SFONT* sfont_create_auto_custom(const uint16_t* list, int baseline, int spacing, int spacingBase, int spaceExtra,
                                 int w, int h, const uint32_t* pixels)
{
    int count = 0;
    uint16_t maxCode = 0;
    while (list[count]) {
        maxCode = std::max(maxCode, list[count]);
        ++count;
    }
    _SFONT* font = new _SFONT();
    font->max_code = maxCode;
    font->code_map = new uint16_t[maxCode + 1]();
    for (int i = 0; i < count; ++i)
        font->code_map[list[i]] = uint16_t(i);
    font->glyph_count = count;
    // One record even for an empty list, so that glyph 0 always exists.
    font->glyphs = new _SFONT_GLYPH[std::max(count, 1)]();
    font->width = w;
    font->height = h;
    font->baseline = baseline;
    font->scaled = 0;

    int boxes = 0;
    int top = 0, end = 0;
    if (w > 0 && h > 0 && pixels) {
        // The top-left pixel defines the background, and a pixel of another value counts as ink,
        // so no glyph may cover that corner.
        const uint32_t key = pixels[0];
        auto rowEmpty = [&](int y) {
            const uint32_t* p = pixels + size_t(y) * w;
            return std::all_of(p, p + w, [&](uint32_t v) { return v == key; });
        };
        top = 0;
        while (top < h && rowEmpty(top))
            ++top;
        end = top;
        while (end < h && !rowEmpty(end))
            ++end;
        if (end < h)
            ++end; // the band includes the empty row that closes it
        else if (top != 0)
            end = top; // a band from below the first row to the last one holds no glyphs
        auto columnInk = [&](int x, int* first, int* last) {
            bool any = false;
            for (int y = top; y < end; ++y)
                if (pixels[size_t(y) * w + x] != key) {
                    if (!any)
                        *first = y;
                    *last = y;
                    any = true;
                }
            return any;
        };
        int x = 0;
        for (; boxes < count && end > top; ++boxes) {
            int first = 0, last = 0;
            while (x < w && !columnInk(x, &first, &last))
                ++x;
            if (x >= w)
                break;
            const int x0 = x;
            int y0 = first, y1 = last;
            // A run over columns 40 to 46 stops at x = 47, giving a width of 7 and, with a spacing
            // of 1, an advance of 8. A glyph with an empty column inside would become two boxes
            // and shift the codes after it.
            while (x < w && columnInk(x, &first, &last)) {
                y0 = std::min(y0, first);
                y1 = std::max(y1, last);
                ++x;
            }
            // Happens at the first glyph, and the result then serves the later ones: ink starting
            // at column 33 with a base of 32 gives a spacing of 1.
            if (spacing == kAutoSpacing)
                spacing = x0 - spacingBase;
            _SFONT_GLYPH& g = font->glyphs[boxes];
            g.x = x0;
            g.y = y0;
            g.w = x - x0;
            g.h = y1 + 1 - y0;
            g.xoffset = 0;
            g.yoffset = int16_t(y0);
            g.advance = int16_t(g.w + spacing);
        }
    }
    font->row_height = end - top;
    // Codes for which the sheet had no box left look like glyph 0. If no box was found at all,
    // glyph 0 stays a zeroed record.
    for (int i = std::max(boxes, 1); i < count; ++i)
        font->glyphs[i] = font->glyphs[0];
    // Runs after the copying above, so a space that borrowed glyph 0's record changes its own
    // copy. The test on maxCode keeps the index 32 inside the map.
    if (spaceExtra != 0 && count > 0 && maxCode >= 32) {
        _SFONT_GLYPH& space = font->glyphs[font->code_map[32]];
        if (space.advance > 0)
            space.advance = int16_t(space.advance + spaceExtra);
    }
    return font;
}

void sfont_free(_SFONT* font)
{
    if (!font)
        return;
    delete[] font->code_map;
    delete[] font->glyphs;
    delete font;
}

// Places letters one after another with no width limit, tracking or alignment. The caller provides
// room for n letters. Width is the furthest pen position, including the last advance, while the
// ink fields bound the glyph boxes.
void sfont_letters(const _SFONT* font, const char* text, int n, _TEXT_RECTS* out)
{
    const int step = lineStep(font);
    int x = 0, y = 0, widest = 0;
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int i = 0; i < n; ++i) {
        // Without the cast, bytes above 127 could turn negative and become huge codes: 0xE5 must
        // be read as 229.
        const unsigned code = static_cast<unsigned char>(text[i]);
        if (code == '\n') {
            widest = std::max(widest, x);
            y += step;
            x = 0;
        }
        const _SFONT_GLYPH& g = glyphOf(font, code);
        _TEXT_LETTER& l = out->letters[i];
        l.dx = x + g.xoffset;
        l.dy = y + g.yoffset;
        l.sx = g.x;
        l.sy = g.y;
        l.w = g.w;
        l.h = g.h;
        l.index = i;
        minX = std::min(minX, l.dx);
        minY = std::min(minY, l.dy);
        maxX = std::max(maxX, l.dx + l.w);
        maxY = std::max(maxY, l.dy + l.h);
        x += g.xoffset + g.advance;
    }
    out->width = std::max(widest, x);
    out->height = y + step;
    out->count = std::max(n, 0);
    if (n > 0) {
        out->min_x = minX;
        out->min_y = minY;
        out->ink_w = maxX - minX;
        out->ink_h = maxY - minY;
    } else {
        out->min_x = out->min_y = out->ink_w = out->ink_h = 0;
    }
}

namespace {

// Holds the pen and the finished letters of one layout. Letters from lineStart up to kept belong
// to the open line and are not aligned yet, so a line must go through endLine before newLine
// resets the pen.
class WordLayout
{
public:
    WordLayout(const _SFONT* font, int maxWidth, int tracking, int lineGap, uint32_t flags, _TEXT_LETTER* letters)
        : font(font), maxWidth(maxWidth), tracking(tracking),
          lineHeight(layoutPosition(int64_t(lineGap) + lineStep(font))), flags(flags), letters(letters)
    {}

    // Lays the word [start, start + n) out at x, wrapping or cutting it at maxWidth.
    void word(const char* text, int start, int n, int spaceWidth, bool followsSpace)
    {
        _TEXT_RECTS r{};
        // The raw letters land just behind the finished ones and are compacted in place. Since
        // kept never passes base + k, storing a letter cannot overwrite one still to be read.
        r.letters = letters + kept;
        sfont_letters(font, text + start, n, &r);
        const bool wrap = flags & SFONT_WRAP;
        fits = int64_t(x) + r.width + int64_t(n) * tracking <= maxWidth;
        if (!fits && wrap) {
            // The space before the wrapped word is taken off the width, otherwise centred and
            // right-aligned lines would sit too far left.
            endLine(layoutPosition(int64_t(std::min(x, maxWidth)) - (followsSpace ? spaceWidth : 0)));
            newLine();
        }
        // After a break inside the word its remaining letters start the next line: shift is the raw position of
        // the first of them and first its index.
        const int base = kept;
        int shift = 0, first = 0;
        for (int k = 0; k < n; ++k) {
            _TEXT_LETTER l = letters[base + k];
            // With maxWidth 20, no tracking and four letters 7 wide at raw positions 0, 8, 16 and
            // 24, the third would end at 23. It starts a new line with shift 16 and first 2, and
            // the fourth lands at 24 - 16 = 8.
            int dx = layoutPosition(int64_t(x) + (l.dx - shift) + int64_t(k - first) * tracking);
            if (int64_t(dx) + l.w > maxWidth) {
                if (!wrap) {
                    break;
                }
                // A line is ended only if it holds letters or the pen has moved, so a letter too
                // wide for an empty line does not add another one.
                if (kept > lineStart || x > 0) {
                    endLine(std::min(dx, maxWidth));
                    newLine();
                }
                shift = l.dx;
                first = k;
                dx = 0;
                if (l.w > maxWidth) {
                    // Fits no line: dropped, and the next letter starts where it would have.
                    shift = k + 1 < n ? letters[base + k + 1].dx : r.width;
                    first = k + 1;
                    continue;
                }
            }
            l.dx = dx;
            l.dy += y;
            // Turns the index within the word into one within the whole text. Spaces and newlines
            // store no letter here, so in "ab cd" the c is entry 2 but has index 3.
            l.index += start;
            letters[kept++] = l;
        }
        x = layoutPosition(int64_t(x) + (r.width - shift) + int64_t(n - first) * tracking);
    }

    void endLine(int width)
    {
        const int move = alignment(width);
        for (int i = lineStart; i < kept; ++i)
            letters[i].dx += move;
        widest = std::max(widest, width);
        lineStart = kept;
    }

    void newLine()
    {
        y = layoutPosition(int64_t(y) + lineHeight);
        x = 0;
    }

    int alignment(int width) const
    {
        if (flags & SFONT_CENTER) {
            int move = layoutPosition((int64_t(maxWidth) - width) / 2);
            // Scaled fonts are centred on even pixels: width 41 in 100 gives 29, which becomes 28.
            return font->scaled ? move & ~1 : move;
        }
        if ((flags & 3) == SFONT_RIGHT)
            return layoutPosition(int64_t(maxWidth) - width);
        return 0;
    }

    const _SFONT* font;
    const int maxWidth, tracking, lineHeight;
    const uint32_t flags;
    _TEXT_LETTER* letters;
    int x = 0, y = 0, kept = 0, lineStart = 0, widest = 0;
    bool fits = true;
};

} // namespace

// Splits the text at spaces and newlines and feeds the words to WordLayout. out->letters needs
// room for one letter per text byte, because words are measured there before being cut.
void sfont_text_format(const _SFONT* font, const char* text, int maxWidth, int maxHeight, int tracking, int wordGap,
                       int lineGap, uint32_t flags, _TEXT_RECTS* out)
{
    const _SFONT_GLYPH& spaceGlyph = font->glyphs[font->max_code < 32 ? 0 : font->code_map[32]];
    const int spaceWidth = wordGap + spaceGlyph.xoffset + spaceGlyph.advance;
    WordLayout layout(font, maxWidth, tracking, lineGap, flags, out->letters);
    bool followsSpace = false;
    int pos = 0;
    for (;;) {
        const int start = pos;
        while (text[pos] && text[pos] != '\n' && text[pos] != ' ')
            ++pos;
        if (pos > start) {
            layout.word(text, start, pos - start, spaceWidth, followsSpace);
            // Unaligned text without wrapping is finished for this line once a word overruns, so
            // the rest is skipped up to the newline.
            if ((flags & 3) == 0 && !layout.fits && !(flags & SFONT_WRAP))
                while (text[pos] && text[pos] != '\n')
                    ++pos;
        }
        if (text[pos] == ' ') {
            layout.x = layoutPosition(int64_t(layout.x) + spaceWidth);
            followsSpace = true;
            ++pos;
            // The limit is compared with the line's top, after the word is stored. With a step of
            // 14 and maxHeight 20, lines at 0 and 14 are laid out; a word wrapped to 28 is still
            // kept, and the next space stops the layout.
            if (layout.y >= maxHeight) {
                layout.x -= spaceWidth;
                break;
            }
        } else if (text[pos] == '\n') {
            layout.endLine(std::min(layout.x, maxWidth));
            layout.newLine();
            followsSpace = false;
            ++pos;
            if (layout.y >= maxHeight)
                break;
        } else {
            break;
        }
    }
    // The last line has no newline to close it, so it is aligned and counted here.
    layout.endLine(std::min(layout.x, maxWidth));
    out->width = layout.widest;
    out->height = layout.y + layout.lineHeight;
    out->min_x = (flags & 3) ? layout.alignment(layout.widest) : 0;
    out->min_y = 0;
    out->ink_w = out->width;
    out->ink_h = out->height;
    out->count = layout.kept;
}

// The old font is dropped first, so a failed load leaves the object empty.
bool sdFont::Load(int length, const uint8_t* data, int spacing, float scale)
{
    Free();
    const double dpi = std::trunc(1024.0 * scale);
    // Written as a negated range test so that a NaN scale fails too, before the conversion to int.
    if (!(dpi >= 1 && dpi <= (1 << 20)))
        return false;
    auto* obj = new sdFontObject();
    sdFileReadMemory file(data, length);
    if (!data || length <= 0 || !sgfx32_surface_loadf(&file, &obj->sheet)) {
        delete obj;
        return false;
    }
    obj->sheet.dpi_scale = int(dpi);
    obj->sheet.dpi_scale_f = float(obj->sheet.dpi_scale / 1024.0);
    // Flags 2047 select all the ranges, 192 codes, plus the terminator.
    uint16_t list[193];
    sfont_create_glyphset(list, 2047);
    const int dpiScale = obj->sheet.dpi_scale;
    // Spacing base and space correction follow the scale: 1536 gives 48 and, as the shift rounds
    // down, -2.
    obj->font = sfont_create_auto_custom(list, obj->sheet.h * 3 / 4, spacing, dpiScale >> 5, (-dpiScale) >> 10,
                                         obj->sheet.w, obj->sheet.h, obj->sheet.bits);
    if (scale != 1.0f) {
        obj->font->scaled = 1;
        obj->font->baseline &= ~1;
    }
    object = obj;
    return true;
}

void sdFont::CreateDefault(unsigned int)
{
    Free();
    auto* obj = new sdFontObject();
    sgfx32_surface_create(&obj->sheet, sdDefaultFontWidth, sdDefaultFontHeight);
    const int pixels = sdDefaultFontWidth * sdDefaultFontHeight;
    // Bytes read low bit first match the table's little-endian words: pixel 35 is byte 4, bit 3,
    // the same as word 1, bit 3.
    for (int k = 0; k < pixels; ++k)
        obj->sheet.bits[k] = (sdDefaultFontTable[k >> 3] >> (k & 7)) & 1 ? 0xFFAAAAAA : 0;
    uint16_t list[193];
    sfont_create_glyphset(list, 2047);
    obj->font = sfont_create_auto_custom(list, 9, 0, 32, 0, obj->sheet.w, obj->sheet.h, obj->sheet.bits);
    object = obj;
}

void sdFont::Free()
{
    if (!object)
        return;
    sgfx32_surface_free(&object->sheet);
    sfont_free(object->font);
    delete object;
    object = nullptr;
}

int sdFont::GetBitmapHeight() const
{
    return object ? fontToLogical(object->sheet.h, object->sheet.dpi_scale) : 0;
}

int sdFont::GetBaselineOffset() const
{
    return object ? fontToLogical(object->font->baseline, object->sheet.dpi_scale) : 0;
}

// Limits are in sheet pixels, and -1 means unlimited. The record stores the address of the font,
// not a copy.
void sdFontText::Create(const char* text, const sdFont& font, int maxWidth, int maxHeight, int flags, int tracking)
{
    // The buffers of an earlier record are kept: re-measuring a label costs no allocation.
    if (!record) {
        record = new sdFontTextRecord();
        // The text buffer has one char more than capacity, for the terminator; the letter buffer
        // has exactly capacity entries. Update keeps this pairing.
        record->text = new char[9]();
        record->rects.letters = new _TEXT_LETTER[8];
        record->capacity = 8;
    }
    record->box_w = record->max_w = maxWidth;
    record->box_h = record->max_h = maxHeight;
    record->flags = uint32_t(flags);
    record->tracking = tracking;
    record->font = &font;
    record->text[0] = 0;
    Update(text ? text : "", kAutoSpacing);
}

void sdFontText::Update(const char* text, int tracking)
{
    if (!record)
        return;
    sdFontTextRecord& r = *record;
    if (tracking != kAutoSpacing)
        r.tracking = tracking;
    // Null, or the record's own buffer, means laying out the present text again; copying it onto
    // itself is avoided.
    if (text && text != r.text) {
        const size_t length = std::strlen(text);
        const int32_t needed = length == 0 ? 8 : int32_t(std::min<size_t>(length, INT32_MAX - 1));
        if (r.capacity < needed) {
            delete[] r.text;
            delete[] r.rects.letters;
            // Cleared before allocating, so that if new throws, Free does not delete the old
            // buffers a second time.
            r.text = nullptr;
            r.rects.letters = nullptr;
            r.text = new char[size_t(needed) + 1];
            r.rects.letters = new _TEXT_LETTER[size_t(needed)];
            r.capacity = needed;
        }
        std::memcpy(r.text, text, std::min<size_t>(length, size_t(r.capacity)));
        r.text[std::min<size_t>(length, size_t(r.capacity))] = 0;
    }
    const sdFontObject* obj = r.font ? r.font->object : nullptr;
    if (!obj) {
        // Zeroes the measurements but carries the letter buffer over, as the record still owns it.
        r.rects = _TEXT_RECTS{0, 0, 0, 0, 0, 0, 0, r.rects.letters};
    } else if (r.flags & SDFONTTEXT_LETTERS) {
        sfont_letters(obj->font, r.text, int(std::strlen(r.text)), &r.rects);
    } else {
        sfont_text_format(obj->font, r.text, r.max_w == -1 ? kUnlimited : r.max_w, r.max_h == -1 ? kUnlimited : r.max_h,
                          r.tracking, 0, 0, r.flags, &r.rects);
    }
    // An automatic box takes its size from the first layout and then keeps it through later
    // updates, until Create sets it again. The layout limit max_w stays -1.
    if (r.box_w == -1)
        r.box_w = r.rects.width;
    if (r.box_h == -1)
        r.box_h = r.rects.height;
}

int sdFontText::GetWidth() const
{
    // Without a loaded font there is no scale to convert by, so the stored box is returned as it
    // is.
    if (!record || !record->font || !record->font->object)
        return record ? record->box_w : 0;
    return fontToLogical(record->box_w, record->font->object->sheet.dpi_scale);
}

int sdFontText::GetHeight() const
{
    if (!record || !record->font || !record->font->object)
        return record ? record->box_h : 0;
    return fontToLogical(record->box_h, record->font->object->sheet.dpi_scale);
}

void sdFontText::Free()
{
    if (!record)
        return;
    delete[] record->text;
    delete[] record->rects.letters;
    delete record;
    record = nullptr;
}
