/*
 * Checks loading of BMP, TGA and PNG data into 32-bit surfaces, and the memory file that feeds the
 * loader. Small builders assemble files byte by byte, load() runs them through
 * sgfx32_surface_loadf, and the tests compare pixels, flags and the null result for bad input. PNG
 * pixels are also compared with libpng's over a grid of formats, sizes and filters. The broken PNG
 * fixtures start from one valid file and change a single property, so the valid file has to keep
 * loading for their rejections to mean something.
 */
#include "raster/ImageLoad.h"

#include "raster/PngDecoder.h"
#include "tests/support/PngWriter.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace {

using tBytes = std::vector<uint8_t>;
using DravelTest::cPngBuilder;
using DravelTest::cPngImage;

// Lets the unique_ptr release surfaces through the library's own function, which handles record
// and pixels by their ownership flags.
struct cFree
{
    void operator()(_SGFX32_SURFACE* s) const { sgfx32_surface_free(s); }
};
using tSurfacePtr = std::unique_ptr<_SGFX32_SURFACE, cFree>;

// Passing null as the target makes the loader allocate the record itself. The file object ends
// with this function, and the caller's bytes may be a temporary, so the surface must have pixels
// of its own.
tSurfacePtr load(const tBytes& bytes)
{
    sdFileReadMemory file(bytes.data(), int32_t(bytes.size()));
    return tSurfacePtr(sgfx32_surface_loadf(&file, nullptr));
}

std::vector<uint32_t> pixelsOf(const _SGFX32_SURFACE& s)
{
    return std::vector<uint32_t>(s.bits, s.bits + size_t(s.w) * s.h);
}

// Writes the low 16 bits, least significant byte first. In bmpFile this fills just the lower half
// of a 32-bit field: -2 becomes FE FF 00 00, so a negative height depends on the loader reading
// the field as a signed 16-bit number.
void put16(tBytes& b, size_t at, int v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Header fields not set here stay zero, and the pixel data follows directly at byte 54. The data
// must already include the padding of each row to a multiple of four bytes.
tBytes bmpFile(int w, int h, int bpp, const tBytes& data)
{
    tBytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put16(b, 18, w);
    put16(b, 22, h);
    b[28] = uint8_t(bpp);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Byte 2 is 2, uncompressed true colour, for each depth, grey included. Bit 5 of the descriptor
// (0x20) means the rows are stored from the top down.
tBytes tgaFile(int w, int h, int bpp, uint8_t descriptor, const tBytes& data)
{
    tBytes b(18, 0);
    b[2] = 2;
    put16(b, 12, w);
    put16(b, 14, h);
    b[16] = uint8_t(bpp);
    b[17] = descriptor;
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Stored rows: 00 00 FF, 00 FF 00, pad; FF 00 00, FF FF FF, pad.
const tBytes kBmpRows = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0};

TEST(ImageLoad, BmpRowOrderAndPadding)
{
    const auto bottomUp = load(bmpFile(2, 2, 24, kBmpRows));
    ASSERT_TRUE(bottomUp);
    // A positive height means the first stored row is the bottom one, so the stored red and green
    // end up as the last two pixels. Bytes are blue, green, red: 00 00 FF becomes 0xFFFF0000.
    EXPECT_EQ(pixelsOf(*bottomUp), (std::vector<uint32_t>{0xFF0000FF, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00}));
    EXPECT_EQ(bottomUp->flags, SGFX32_OWN_SURFACE | SGFX32_OWN_BITS);
    EXPECT_EQ(bottomUp->clip_x2, 2);
    EXPECT_EQ(bottomUp->clip_y2, 2);
    EXPECT_EQ(bottomUp->dpi_scale, 1024);

    const auto topDown = load(bmpFile(2, -2, 24, kBmpRows));
    ASSERT_TRUE(topDown);
    EXPECT_EQ(pixelsOf(*topDown), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
}

TEST(ImageLoad, TgaDepthsAndAlphaFlag)
{
    // 32 bits, descriptor bit 5 clear: bottom-up, and flagged with alpha although every alpha byte is 255.
    const auto rgba = load(tgaFile(1, 2, 32, 0, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(pixelsOf(*rgba), (std::vector<uint32_t>{0xFF060504, 0xFF030201}));
    EXPECT_TRUE(rgba->flags & SGFX32_ALPHA);

    const auto grey = load(tgaFile(3, 1, 8, 0x20, {0x00, 0x7F, 0xFF}));
    ASSERT_TRUE(grey);
    // The grey value is copied into three channels while alpha stays 0, and the surface is not
    // flagged as having alpha.
    EXPECT_EQ(pixelsOf(*grey), (std::vector<uint32_t>{0x00000000, 0x007F7F7F, 0x00FFFFFF}));
    EXPECT_FALSE(grey->flags & SGFX32_ALPHA);

    // A depth the decoder does not convert leaves its rows zero.
    const auto other = load(tgaFile(2, 2, 16, 0, tBytes(8, 0xAB)));
    ASSERT_TRUE(other);
    EXPECT_EQ(pixelsOf(*other), std::vector<uint32_t>(4, 0));
}

// Sizes the allocator must never see: not positive (after BMP's top-down negation) or too large for the
// surface's signed 32-bit byte count.
TEST(ImageLoad, RefusesSizesThatAreNotPositiveOrTooLarge)
{
    struct cCase
    {
        const char* what;
        tBytes file;
    };
    // A height of -32768 stays negative when negated in 16 bits. 32767 x 16385 at 4 bytes a pixel
    // is 2147549180 bytes, just over 2147483647, although the file has one byte a pixel; one row
    // fewer would fit.
    const cCase cases[] = {
        {"bmp width 0", bmpFile(0, 2, 24, kBmpRows)},
        {"bmp width -2", bmpFile(-2, 2, 24, kBmpRows)},
        {"bmp height 0", bmpFile(2, 0, 24, kBmpRows)},
        {"bmp height -32768", bmpFile(2, -32768, 24, kBmpRows)},
        {"tga width -1", tgaFile(-1, 1, 32, 0, tBytes(4, 1))},
        {"tga height -5", tgaFile(1, -5, 32, 0, tBytes(4, 1))},
        {"tga 32767 x 32767", tgaFile(32767, 32767, 32, 0, tBytes(4, 1))},
        {"bmp 32767 x 16385", bmpFile(32767, 16385, 8, tBytes(4, 1))},
    };
    for (const cCase& c : cases) {
        _SGFX32_SURFACE into = {};
        // A mark that must survive: a refused file may not write to the caller's record.
        into.w = 77;
        sdFileReadMemory file(c.file.data(), int32_t(c.file.size()));
        EXPECT_EQ(sgfx32_surface_loadf(&file, &into), nullptr) << c.what;
        EXPECT_EQ(into.w, 77) << c.what;
    }
}

// Data cut short: every pixel the file does not hold is zero, never earlier heap content.
TEST(ImageLoad, TruncatedPixelDataLeavesZeroPixels)
{
    tBytes rows(3 * 64 * 3 + 5, 0x11); // three full rows and five bytes of the fourth
    // 64 pixels of 3 bytes make 192, a multiple of four, so the rows have no padding. The negative
    // height stores them from the top, which puts the cut in row 3: pixel 192 gets three bytes,
    // and pixel 193 gets blue and green but no red.
    const auto s = load(bmpFile(64, -40, 24, rows));
    ASSERT_TRUE(s);
    const std::vector<uint32_t> px = pixelsOf(*s);
    EXPECT_EQ(px[0], 0xFF111111u);
    EXPECT_EQ(px[3 * 64], 0xFF111111u);
    EXPECT_EQ(px[3 * 64 + 1], 0xFF001111u) << "the cut pixel keeps what was read";
    for (size_t i = 3 * 64 + 2; i < px.size(); ++i)
        ASSERT_EQ(px[i], 0xFF000000u) << i;
    const auto t = load(tgaFile(40, 40, 32, 0, tBytes(10, 0x22)));
    ASSERT_TRUE(t);
    // Ten bytes are two and a half pixels of the first stored row, which is the bottom one, so the
    // 39 rows above it must be zero. Alpha is zero too, since a 32-bit TGA takes it from the file.
    for (size_t i = 0; i < size_t(40) * 39; ++i)
        ASSERT_EQ(t->bits[i], 0u) << i;
}

TEST(ImageLoad, RejectsShortAndForeignFiles)
{
    const tBytes bmp = bmpFile(2, 2, 24, kBmpRows);
    const tBytes tga = tgaFile(1, 1, 32, 0, {1, 2, 3, 4});
    // The cuts stop inside the headers, at 11 and 53 of 54 bytes for BMP and 17 of 18 for TGA, so
    // the loader must check the length before it uses a field.
    const tBytes cases[] = {
        {},
        {'B'},
        {0},
        tBytes(bmp.begin(), bmp.begin() + 11),
        tBytes(bmp.begin(), bmp.begin() + 53), // header cut short
        tBytes(tga.begin(), tga.begin() + 17),
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // colour-map type 2 is no TGA
    };
    for (const tBytes& c : cases)
        EXPECT_FALSE(load(c)) << c.size() << " bytes";
}

TEST(ImageLoad, FillsAGivenRecordAndLeavesItOnFailure)
{
    const tBytes bmp = bmpFile(2, 2, 24, kBmpRows);
    _SGFX32_SURFACE into = {};
    // Stale flags that the load must replace, not add to. The result is SGFX32_OWN_BITS alone,
    // because the record belongs to the caller and only its pixels may be freed.
    into.flags = 0x7F0;
    sdFileReadMemory file(bmp.data(), int32_t(bmp.size()));
    ASSERT_EQ(sgfx32_surface_loadf(&file, &into), &into);
    EXPECT_EQ(into.flags, SGFX32_OWN_BITS);
    EXPECT_EQ(into.bits[0], 0xFF0000FFu);
    sgfx32_surface_free(&into);
    EXPECT_EQ(into.flags, 0);

    cPngImage img;
    img.w = img.h = 2;
    img.samples.assign(16, 9);
    tBytes png = writePng(img);
    // An IEND chunk is 12 bytes: length, type and CRC, with no body. The image data before it is
    // whole, so the record must stay untouched even when the fault comes at the very end.
    png.resize(png.size() - 12); // no IEND
    _SGFX32_SURFACE untouched = {};
    untouched.w = 5;
    untouched.flags = 0x7F0;
    sdFileReadMemory pngFile(png.data(), int32_t(png.size()));
    EXPECT_EQ(sgfx32_surface_loadf(&pngFile, &untouched), nullptr);
    EXPECT_EQ(untouched.w, 5);
    EXPECT_EQ(untouched.flags, 0x7F0);
}

TEST(MemoryFile, StreamAndSkipStopAtTheEnd)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    sdFileReadMemory f(data, 5);
    uint8_t out[8] = {};
    EXPECT_EQ(f.Stream(out, 3), 3);
    // A read past the end is shortened to what is left. Bytes 4 and 5 land at the start of out
    // again.
    EXPECT_EQ(f.Stream(out, 3), 2);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(f.position, 5);
    EXPECT_EQ(f.Skip(4), 0);
    f.SetPosition(9); // beyond the end: the next read pulls it back
    // The count comes out as 5 - 9 = -4, and adding it brings the position back to 5. Callers have
    // to expect a negative result, not just 0.
    EXPECT_EQ(f.Stream(out, 1), -4);
    EXPECT_EQ(f.position, 5);
    f.SetPosition(1);
    EXPECT_EQ(f.Skip(2), 2);
    EXPECT_EQ(f.Stream(out, 8), 2);
    EXPECT_EQ(out[0], 4);
}

TEST(MemoryFile, PositionBeforeTheStartReadsNothing)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // With a read of 4, a start of -4 would end right at the first byte and -5 before it.
    // INT32_MIN checks that the remaining length is not computed with an overflow.
    for (const int32_t start : {-1, -4, -5, INT32_MIN}) {
        sdFileReadMemory f(data, 5);
        f.SetPosition(start);
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(f.Stream(out, 4), 0) << start;
        EXPECT_EQ(f.position, start);
        EXPECT_EQ(out[0], 9) << start;
    }
}

// --- PNG ---

int channelsOf(int colourType)
{
    // Types 0 and 3 have one sample a pixel: a grey value or a palette index.
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

cPngImage randomImage(std::mt19937& rng, uint32_t w, uint32_t h, int colourType, int depth)
{
    cPngImage img;
    img.w = w;
    img.h = h;
    img.colourType = colourType;
    img.depth = depth;
    const uint32_t max = (1u << depth) - 1;
    // The palette gets the full 2^depth entries, so no random sample can index past it. The alpha
    // list may be shorter: at depth 8 it has 129 of 256 entries, and a PNG entry without one is
    // opaque.
    if (colourType == 3) {
        const int entries = int(max) + 1;
        for (int i = 0; i < entries * 3; ++i)
            img.palette.push_back(uint8_t(rng()));
        for (int i = 0; i < entries / 2 + 1 && i < entries; ++i)
            img.trns.push_back(uint8_t(rng() % 3 == 0 ? 255 : rng()));
    }
    // Few distinct values, so that tRNS keys are hit and runs compress.
    for (size_t i = 0; i < size_t(w) * h * channelsOf(colourType); ++i)
        img.samples.push_back(uint16_t(rng() % 4 == 0 ? max : rng() % 2 ? rng() & max : (rng() % 3) * (max / 2)));
    return img;
}

// Suits types 0 and 2, where tRNS holds one 16-bit big-endian value for each channel, even when
// the image depth is below 16.
void addKey(cPngImage& img)
{
    // The key is the first pixel, so some pixels match at full width.
    const int channels = channelsOf(img.colourType);
    for (int c = 0; c < channels; ++c) {
        img.trns.push_back(uint8_t(img.samples[c] >> 8));
        img.trns.push_back(uint8_t(img.samples[c]));
    }
}

// Read position for the libpng callback. It borrows the bytes, so the file must outlive the
// decoding.
struct cReader
{
    const tBytes* bytes;
    size_t at = 0;
};

// libpng, told to ignore CRCs and the Adler-32, expanding everything to 8-bit RGBA the way the decoder does.
bool libpngDecode(const tBytes& file, std::vector<uint32_t>& out, uint32_t& w, uint32_t& h)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    cReader reader{&file};
    std::vector<uint8_t> rgba;
    // png_error jumps back here, from the header through to the last chunk. rgba is declared
    // before this point, so returning false still destroys it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    // A lambda without captures converts to the plain function pointer libpng wants, so its state
    // comes through the io pointer. The length check turns a short file into a png_error instead
    // of a read past the vector.
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
        auto* r = static_cast<cReader*>(png_get_io_ptr(p));
        if (r->at + n > r->bytes->size())
            png_error(p, "short");
        std::memcpy(data, r->bytes->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    // These requests must stand between png_read_info and png_read_update_info to take effect.
    // Expanding turns palettes, low depths and tRNS into 8-bit channels with alpha;
    // png_set_add_alpha then fills in 0xFF just where there is still no alpha.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    rgba.assign(size_t(w) * h * 4, 0);
    // libpng writes through row pointers. They point into one buffer without padding, so the loop
    // below can read it as a flat array.
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y)
        rows[y] = rgba.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.resize(size_t(w) * h);
    // Packs the bytes R, G, B, A into 0xAARRGGBB, the layout of the surface's pixels.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgba[4 * i + 3]) << 24 | uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 |
                 rgba[4 * i + 2];
    return true;
}

// Every colour type and depth, plain and interlaced, each filter and a mix of them, odd sizes so that some
// Adam7 passes are partial or empty, with and without tRNS: pixels equal libpng's.
TEST(PngDecode, MatchesLibpngOverEveryFormat)
{
    struct cFormat
    {
        int colourType;
        int depth;
    };
    const cFormat formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // A 3 x 2 image leaves Adam7 passes 2, 3 and 5 empty, since they start at column 4, row 4 and
    // row 2. Widths 13 and 33 end rows inside a byte at low depths: 13 one-bit pixels use 2 bytes
    // with 3 bits left over.
    const uint32_t sizes[][2] = {{13, 11}, {1, 1}, {3, 2}, {33, 5}};
    // The fixed seed, with raw generator output and no distributions, gives the same images on
    // each run.
    std::mt19937 rng(777);
    int compared = 0;
    for (const cFormat& f : formats)
        for (bool interlaced : {false, true})
            for (int filter = 0; filter <= 5; ++filter)
                for (const auto& size : sizes)
                    for (bool key : {false, true}) {
                        // Types 4 and 6 carry their own alpha and may not have tRNS; palette
                        // images already got theirs in randomImage.
                        if (key && f.colourType != 0 && f.colourType != 2)
                            continue;
                        cPngImage img = randomImage(rng, size[0], size[1], f.colourType, f.depth);
                        img.interlaced = interlaced;
                        img.filter = filter;
                        if (key)
                            addKey(img);
                        const tBytes file = writePng(img);
                        std::vector<uint32_t> want;
                        uint32_t w = 0, h = 0;
                        ASSERT_TRUE(libpngDecode(file, want, w, h));
                        const auto got = load(file);
                        const std::string what = "type " + std::to_string(f.colourType) + " depth " +
                                                 std::to_string(f.depth) + " interlace " + std::to_string(interlaced) +
                                                 " filter " + std::to_string(filter) + " size " +
                                                 std::to_string(size[0]) + "x" + std::to_string(size[1]);
                        ASSERT_TRUE(got) << what;
                        ASSERT_EQ(uint32_t(got->w), w) << what;
                        ASSERT_EQ(uint32_t(got->h), h) << what;
                        ASSERT_EQ(pixelsOf(*got), want) << what;
                        // For PNG the alpha flag follows from the pixels: it is set when at least
                        // one is not fully opaque. A 32-bit TGA is flagged whatever its alpha
                        // bytes are.
                        bool anyAlpha = false;
                        for (uint32_t p : want)
                            anyAlpha |= (p >> 24) != 255;
                        ASSERT_EQ((got->flags & SGFX32_ALPHA) != 0, anyAlpha) << what;
                        ++compared;
                    }
    // The loops give 15 * 2 * 6 * 4 = 720 plain cases and 7 * 48 = 336 with a key, 1056 together.
    // The bound catches a change that silently skips most of them.
    EXPECT_GT(compared, 700);
}

// pixel must have one value for each channel of the colour type, or the samples no longer line up
// with the pixels.
cPngImage solid(uint32_t w, uint32_t h, int colourType, int depth, std::vector<uint16_t> pixel)
{
    cPngImage img;
    img.w = w;
    img.h = h;
    img.colourType = colourType;
    img.depth = depth;
    for (uint32_t i = 0; i < w * h; ++i)
        img.samples.insert(img.samples.end(), pixel.begin(), pixel.end());
    return img;
}

TEST(PngDecode, EdgeCases)
{
    cPngImage opaque = solid(3, 2, 6, 8, {10, 20, 30, 255});
    auto s = load(writePng(opaque));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bits[0], 0xFF0A141Eu);
    EXPECT_FALSE(s->flags & SGFX32_ALPHA) << "all opaque";
    // Sample 4 * 4 + 3 is the alpha of pixel 4. Its colour must survive at alpha 0, as 0x000A141E,
    // and is not cleared.
    opaque.samples[4 * 4 + 3] = 0;
    s = load(writePng(opaque));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bits[4], 0x000A141Eu);
    EXPECT_TRUE(s->flags & SGFX32_ALPHA) << "one transparent pixel";

    // 16-bit RGB key: only the full 16-bit match is transparent, not a pixel with the same high bytes.
    cPngImage rgb16 = solid(3, 1, 2, 16, {0x1234, 0x5678, 0x9ABC});
    // Sample 5 is the blue of pixel 1 and differs from the key in the low byte alone. The key
    // therefore has to be compared before the samples are cut to 8 bits.
    rgb16.samples[5] = 0x9ABD;
    rgb16.samples[6] = 0x1111;
    rgb16.trns = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    s = load(writePng(rgb16));
    ASSERT_TRUE(s);
    EXPECT_EQ(pixelsOf(*s), (std::vector<uint32_t>{0x0012569A, 0xFF12569A, 0xFF11569A}));
    EXPECT_TRUE(s->flags & SGFX32_ALPHA);

    // 1-bit grey, key 0: the zeros transparent, the ones opaque white.
    cPngImage bits = solid(4, 1, 0, 1, {0});
    bits.samples = {0, 1, 1, 0};
    bits.trns = {0, 0};
    s = load(writePng(bits));
    ASSERT_TRUE(s);
    EXPECT_EQ(pixelsOf(*s), (std::vector<uint32_t>{0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000}));

    // An ancillary chunk is skipped; several IDAT chunks form one stream.
    cPngImage img = solid(2, 2, 2, 8, {1, 2, 3});
    const tBytes z = DravelTest::zlibCompress(DravelTest::pngScanlines(img));
    cPngBuilder b;
    b.chunk("IHDR", DravelTest::pngHeaderBody(2, 2, 8, 2, 0)).chunk("tEXt", {'a', 0, 'b'});
    // One byte in each chunk puts a chunk border at every position of the stream, even between the
    // two bytes of the zlib header.
    for (size_t i = 0; i < z.size(); ++i)
        b.chunk("IDAT", tBytes(1, z[i]));
    b.chunk("IEND", {});
    s = load(b.bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(pixelsOf(*s), std::vector<uint32_t>(4, 0xFF010203));
}

// DEFLATE bits, least significant first; Huffman codes go most significant bit first.
struct cBits
{
    tBytes bytes;
    // Starting at 8 counts as a full byte, so the first put() opens one.
    int used = 8;
    cBits& put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << used++);
        }
        return *this;
    }
    // Sends the top bit first by calling put() for single bits. In the fixtures, code(0x31, 8) is
    // literal 1 of the fixed Huffman table, and code(1, 7) is length symbol 257, a copy of 3
    // bytes.
    cBits& code(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            put((value >> i) & 1, 1);
        return *this;
    }
};

// 0x7801 is 31 * 991, so the header check passes and a rejection has to come from the DEFLATE
// data. No Adler-32 is appended.
tBytes zlibOf(const tBytes& deflate)
{
    tBytes z = {0x78, 0x01};
    z.insert(z.end(), deflate.begin(), deflate.end());
    return z;
}

// Adds nothing after the given chunks, not even IEND, so that a fixture can leave it out.
tBytes pngWith(const tBytes& ihdr, const std::vector<std::pair<std::string, tBytes>>& chunks)
{
    cPngBuilder b;
    b.chunk("IHDR", ihdr);
    for (const auto& [type, body] : chunks)
        b.chunk(type, body);
    return b.bytes;
}

// One fixture for each check the PNG path makes; each must give null.
TEST(PngDecode, RejectsEveryBrokenFile)
{
    cPngImage img = solid(4, 3, 2, 8, {1, 2, 3});
    const tBytes hdr = DravelTest::pngHeaderBody(4, 3, 8, 2, 0);
    const tBytes good = DravelTest::zlibCompress(DravelTest::pngScanlines(img));
    const tBytes iend;
    const auto withData = [&](const tBytes& zdata) { return pngWith(hdr, {{"IDAT", zdata}, {"IEND", iend}}); };
    // Bytes 10 and 11 of the IHDR body, after two 4-byte sizes, the depth and the colour type,
    // hold the compression and filter methods.
    auto header = [](int depth, int type, int compression, int filter, int interlace) {
        tBytes h = DravelTest::pngHeaderBody(4, 3, depth, type, interlace);
        h[10] = uint8_t(compression);
        h[11] = uint8_t(filter);
        return h;
    };
    tBytes badFilter = DravelTest::pngScanlines(img);
    // The first scanline byte is the filter type of row 0; 0 to 4 are defined.
    badFilter[0] = 5;
    cPngImage pal = solid(4, 3, 3, 8, {1});
    // A single index of 2 among ones: with a palette of two entries, that pixel alone is out of
    // range.
    pal.samples[7] = 2;
    const tBytes palData = DravelTest::zlibCompress(DravelTest::pngScanlines(pal));
    const tBytes palHdr = DravelTest::pngHeaderBody(4, 3, 8, 3, 0);
    tBytes lengthTooBig = withData(good);
    // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so byte 33 is the top
    // byte of the next length, and 0x80 pushes it to 2^31 or more.
    lengthTooBig[33] = 0x80; // the IDAT length field
    tBytes cut = withData(good);
    // Removes the 12 bytes of IEND and two more, so the IDAT chunk ends inside its CRC.
    cut.resize(cut.size() - 14);
    tBytes badTail = withData(good);
    badTail[5] = 0x0B;
    // A valid file of another colour type with extra chunks before its data.
    auto typed = [&](int colourType, const std::vector<std::pair<std::string, tBytes>>& extra) {
        cPngImage other = solid(4, 3, colourType, 8, std::vector<uint16_t>(size_t(channelsOf(colourType)), 7));
        std::vector<std::pair<std::string, tBytes>> chunks = extra;
        chunks.push_back({"IDAT", DravelTest::zlibCompress(DravelTest::pngScanlines(other))});
        chunks.push_back({"IEND", {}});
        return pngWith(DravelTest::pngHeaderBody(4, 3, 8, colourType, 0), chunks);
    };
    // Control for the typed() fixtures: without the extra tRNS the same files load, so the
    // rejections below come from that chunk.
    for (int type : {0, 4, 6})
        EXPECT_TRUE(load(typed(type, {}))) << "type " << type << " without the broken chunk";
    tBytes short28 = withData(good);
    // The IHDR body ends at byte 29, so this cuts off its last byte.
    short28.resize(28);
    tBytes truncatedStream = good;
    truncatedStream.resize(good.size() / 2);

    struct cCase
    {
        const char* what;
        tBytes file;
    };
    // 65536 x 8192 x 4 is exactly 2^31, over the limit, while 16384 x 16384 x 4 is 2^30 and has to
    // fail for lack of data instead. The zlib headers 0x7785, 0x8898 and 0x78BB are multiples of
    // 31, so their method, window and dictionary fields are what gets rejected; 0x7802 leaves a
    // remainder of 1. The fixture for a bad back-reference asks for 3 bytes at distance 1 before
    // anything has been written.
    const cCase cases[] = {
        {"28 bytes", short28},
        {"signature tail", badTail},
        {"first chunk not IHDR",
         [&] {
             cPngBuilder b;
             // The chunks are intact and complete; just their order is wrong, with tEXt ahead of
             // IHDR.
             b.chunk("tEXt", tBytes(20, 'x')).chunk("IHDR", hdr).chunk("IDAT", good).chunk("IEND", iend);
             return b.bytes;
         }()},
        {"second IHDR", pngWith(hdr, {{"IHDR", hdr}, {"IDAT", good}, {"IEND", iend}})},
        {"IHDR length 12", pngWith(tBytes(hdr.begin(), hdr.end() - 1), {{"IDAT", good}, {"IEND", iend}})},
        {"compression 1", pngWith(header(8, 2, 1, 0, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"filter method 1", pngWith(header(8, 2, 0, 1, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"interlace 2", pngWith(header(8, 2, 0, 0, 2), {{"IDAT", good}, {"IEND", iend}})},
        {"colour type 5", pngWith(header(8, 5, 0, 0, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"palette depth 16", pngWith(header(16, 3, 0, 0, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"RGB depth 4", pngWith(header(4, 2, 0, 0, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"grey depth 3", pngWith(header(3, 0, 0, 0, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"width 0", pngWith(DravelTest::pngHeaderBody(0, 3, 8, 2, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"width 2^31", pngWith(DravelTest::pngHeaderBody(0x80000000u, 1, 8, 2, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"w*h*4+4 past 2^31",
         pngWith(DravelTest::pngHeaderBody(65536, 8192, 8, 2, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"oversized IHDR, little data",
         pngWith(DravelTest::pngHeaderBody(16384, 16384, 8, 6, 0), {{"IDAT", good}, {"IEND", iend}})},
        {"chunk length 2^31", lengthTooBig},
        {"chunk past the data", cut},
        {"no IEND", pngWith(hdr, {{"IDAT", good}, {"tEXt", tBytes(4, 'x')}})},
        {"PLTE of 257 entries", pngWith(palHdr, {{"PLTE", tBytes(257 * 3, 1)}, {"IDAT", palData}, {"IEND", iend}})},
        {"PLTE not whole entries", pngWith(palHdr, {{"PLTE", tBytes(7, 1)}, {"IDAT", palData}, {"IEND", iend}})},
        {"tRNS for type 6", typed(6, {{"tRNS", {0, 0}}})},
        {"tRNS for type 4", typed(4, {{"tRNS", {0, 0}}})},
        {"tRNS grey of 6 bytes", typed(0, {{"tRNS", tBytes(6, 0)}})},
        {"tRNS RGB of 2 bytes", pngWith(hdr, {{"tRNS", {0, 0}}, {"IDAT", good}, {"IEND", iend}})},
        {"tRNS longer than PLTE",
         pngWith(palHdr, {{"PLTE", tBytes(9, 1)}, {"tRNS", tBytes(4, 0)}, {"IDAT", palData}, {"IEND", iend}})},
        {"unknown critical chunk", pngWith(hdr, {{"IDAT", good}, {"ABCD", {}}, {"IEND", iend}})},
        {"no IDAT", pngWith(hdr, {{"IEND", iend}})},
        {"zlib stream of 1 byte", withData({0x78})},
        {"zlib header not a multiple of 31", withData({0x78, 0x02, 0x03, 0x00})},
        {"zlib method 7", withData({0x77, 0x85, 0x03, 0x00})},
        {"zlib window 64K", withData({0x88, 0x98, 0x03, 0x00})},
        {"zlib preset dictionary", withData({0x78, 0xBB, 0, 0, 0, 0, 0x03, 0x00})},
        {"DEFLATE block type 3", withData(zlibOf({0x07, 0, 0, 0}))},
        {"stored length and complement disagree", withData(zlibOf({0x01, 0x05, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5}))},
        {"invalid code lengths", withData(zlibOf({0x05, 0x00, 0x00, 0x00, 0x00, 0x00}))},
        {"invalid distance code",
         withData(zlibOf(cBits().put(1, 1).put(1, 2).code(0x30 + 1, 8).code(1, 7).code(30, 5).put(0, 16).bytes))},
        {"back-reference before the output start",
         withData(zlibOf(cBits().put(1, 1).put(1, 2).code(1, 7).code(0, 5).put(0, 16).bytes))},
        {"input exhausted", withData(truncatedStream)},
        {"stream ends before the image", withData(DravelTest::zlibCompress(tBytes(10, 0)))},
        {"filter type 5", withData(DravelTest::zlibCompress(badFilter))},
        {"palette index beyond the palette",
         pngWith(palHdr, {{"PLTE", tBytes(6, 1)}, {"IDAT", palData}, {"IEND", iend}})},
        {"palette image without PLTE", pngWith(palHdr, {{"IDAT", palData}, {"IEND", iend}})},
    };
    ASSERT_TRUE(load(withData(good))) << "the unbroken fixture decodes";
    for (const cCase& c : cases)
        EXPECT_FALSE(load(c.file)) << c.what;
    EXPECT_EQ(sgfx32_png_decode(nullptr, 100, nullptr), nullptr) << "no data";
    // The pointer is valid but holds a bare zlib stream; the length of 0 must lead to null before
    // any byte counts.
    EXPECT_EQ(sgfx32_png_decode(good.data(), 0, nullptr), nullptr) << "length 0";
}

} // namespace
