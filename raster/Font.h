#pragma once

// Glyph-sheet fonts: glyph boxes found from the pixels of a sheet image, the layout of single-byte text into
// positioned letter boxes, and the font and measured-text objects the GUI holds. Characters are bytes 0..255.

#include "raster/Surface.h"

#include <cstdint>

struct _SFONT_GLYPH
{
    int32_t x, y, w, h; // the box in the sheet
    int16_t xoffset;
    int16_t yoffset; // the box's top row in the sheet
    int16_t advance; // w plus the spacing
};

struct _SFONT
{
    int32_t width, height; // the sheet
    int32_t row_height;    // the glyph band; lines are trunc(row_height * 1.2) apart
    int32_t baseline;      // row from the sheet's top
    uint8_t scaled;        // a high-density sheet: centring offsets are kept even
    uint16_t max_code;
    uint16_t* code_map; // max_code + 1 glyph indices; codes outside the list map to 0
    int32_t glyph_count;
    _SFONT_GLYPH* glyphs;
};

struct _TEXT_LETTER
{
    int32_t dx, dy; // relative to the layout origin, dy from the top of the first line's sheet row
    int32_t sx, sy, w, h;
    int32_t index; // of the character in the laid-out string
};

struct _TEXT_RECTS
{
    int32_t width, height;
    int32_t min_x, min_y, ink_w, ink_h;
    int32_t count;
    _TEXT_LETTER* letters; // the caller's array
};

enum
{
    SFONT_CENTER = 0x1,
    SFONT_RIGHT = 0x2,
    SFONT_WRAP = 0x10,
};

// The glyph list of the flag bits, 127 first when present; at most 192 codes and the terminating 0.
int sfont_create_glyphset(uint16_t* list, int flags);
// Finds the glyph boxes of a w x h sheet (pitch w); spacing -6666 takes it from the first box's x minus spacingBase.
_SFONT* sfont_create_auto_custom(const uint16_t* list, int baseline, int spacing, int spacingBase, int spaceExtra,
                                 int w, int h, const uint32_t* pixels);
void sfont_free(_SFONT* font);
// Lays n bytes out on lines broken only at newlines; out->letters must hold n records.
void sfont_letters(const _SFONT* font, const char* text, int n, _TEXT_RECTS* out);
// Word layout with tracking, alignment and wrapping (flags SFONT_*); out->letters must hold one record per byte.
void sfont_text_format(const _SFONT* font, const char* text, int maxWidth, int maxHeight, int tracking, int wordGap,
                       int lineGap, uint32_t flags, _TEXT_RECTS* out);

struct sdFontObject
{
    _SGFX32_SURFACE sheet; // embedded: its flags never hold SGFX32_OWN_SURFACE
    _SFONT* font;
};

class sdFont
{
public:
    sdFont() = default;
    ~sdFont() { Free(); }
    sdFont(const sdFont&) = delete;
    sdFont& operator=(const sdFont&) = delete;

    // Builds the font from an image file in memory; false when the bytes are no decodable image (or the scale is
    // not positive), leaving the font empty.
    bool Load(int length, const uint8_t* data, int spacing, float scale);
    void CreateDefault(unsigned int unused = 0);
    void Free();
    int GetBitmapHeight() const;
    int GetBaselineOffset() const;

    sdFontObject* object = nullptr;
};

struct sdFontTextRecord
{
    _TEXT_RECTS rects;
    int32_t box_w, box_h;
    int32_t max_w, max_h;
    uint32_t flags;
    int32_t capacity;
    int32_t tracking;
    const sdFont* font;
    char* text;
};

enum
{
    SDFONTTEXT_LETTERS = 0x1000, // lay out with sfont_letters: no width limit, newlines only
};

class sdFontText
{
public:
    sdFontText() = default;
    ~sdFontText() { Free(); }
    sdFontText(const sdFontText&) = delete;
    sdFontText& operator=(const sdFontText&) = delete;

    void Create(const char* text, const sdFont& font, int maxWidth, int maxHeight, int flags, int tracking);
    void Update(const char* text, int tracking);
    int GetWidth() const;
    int GetHeight() const;
    void Free();

    sdFontTextRecord* record = nullptr;
};
