// sdFont::Load on arbitrary bytes, and glyph detection plus layout on a small sheet built from them: no read
// outside the sheet or the text, every glyph box inside the sheet.

#include "fuzz/ImageHeaderSize.h"
#include "raster/Font.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void checkFont(const _SFONT* f, const char* text)
{
    for (int i = 0; i < f->glyph_count; ++i) {
        const _SFONT_GLYPH& g = f->glyphs[i];
        if (g.w < 0 || g.h < 0 || (g.w > 0 && (g.x < 0 || g.y < 0 || g.x + g.w > f->width || g.y + g.h > f->height)))
            std::abort();
    }
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    std::vector<_TEXT_LETTER> letters(copy.size());
    _TEXT_RECTS r{};
    r.letters = letters.data();
    sfont_text_format(f, copy.data(), 40, 30, 1, 0, 0, SFONT_WRAP | SFONT_CENTER, &r);
    if (r.count > int(copy.size()))
        std::abort();
    sfont_letters(f, copy.data(), int(copy.size()) - 1, &r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const char* text = "Ab c\n\xC3\xA9 xyz wrapped words";
    // A sheet of up to 16 x 8 pixels, two colours picked by the bits of the bytes.
    const int w = 1 + data[0] % 16, h = 1 + data[1] % 8;
    std::vector<uint32_t> sheet(size_t(w) * h);
    for (size_t k = 0; k < sheet.size(); ++k) {
        const size_t bit = 16 + k;
        sheet[k] = bit / 8 < size && (data[bit / 8] >> (bit % 8)) & 1 ? 0xFFFFFFFF : 0xFF000000;
    }
    uint16_t list[200];
    sfont_create_glyphset(list, 1 + (data[2] & 0x7FF));
    _SFONT* f = sfont_create_auto_custom(list, 3, (data[2] & 0x80) ? -6666 : 1, 2, -1, w, h, sheet.data());
    checkFont(f, text);
    sfont_free(f);

    // The same bytes as an image file; small files only, the decoder has its own target.
    if (size <= 4096 && !FuzzImage::claimsHugeSize(data + 3, size - 3)) {
        std::vector<uint8_t> copy(data + 3, data + size);
        sdFont font;
        if (font.Load(int(copy.size()), copy.data(), (data[2] & 1) ? -6666 : 0, (data[2] & 2) ? 2.0f : 1.0f) &&
            uint64_t(font.object->sheet.w) * font.object->sheet.h <= (1u << 16))
            checkFont(font.object->font, text);
    }
    return 0;
}
