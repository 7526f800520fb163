#include "raster/PngDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace {

constexpr uint8_t kSignatureTail[4] = {0x0D, 0x0A, 0x1A, 0x0A};
constexpr int32_t kMinLength = 29;
// DEFLATE expands at most 1032:1 (a 258-byte match in two bits); a larger claim means input exhausted, found
// before allocating for it.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t readBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool isType(const uint8_t* p, const char* name)
{
    return std::memcmp(p, name, 4) == 0;
}

struct cHeader
{
    uint32_t w = 0;
    uint32_t h = 0;
    int depth = 0;
    int colourType = 0;
    bool interlaced = false;
    int channels = 0;
};

bool depthAllowed(int colourType, int depth)
{
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

bool parseHeader(const uint8_t* p, uint32_t length, cHeader& hdr)
{
    if (length != 13)
        return false;
    hdr.w = readBE32(p);
    hdr.h = readBE32(p + 4);
    hdr.depth = p[8];
    hdr.colourType = p[9];
    if (p[10] != 0 || p[11] != 0 || p[12] > 1 || !depthAllowed(hdr.colourType, hdr.depth))
        return false;
    hdr.interlaced = p[12] == 1;
    hdr.channels = channelsOf(hdr.colourType);
    // The surface's own limit: w*h*4 + 4 within a signed 32-bit integer.
    return hdr.w > 0 && hdr.h > 0 && uint64_t(hdr.w) * hdr.h * 4 + 4 <= uint64_t(INT32_MAX);
}

struct cPass
{
    int x0, y0, dx, dy;
};
constexpr cPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr cPass kWhole = {0, 0, 1, 1};

uint32_t passSize(uint32_t size, int start, int step)
{
    return size > uint32_t(start) ? (size - start + step - 1) / step : 0;
}

size_t rowBytes(const cHeader& hdr, uint32_t w)
{
    return (size_t(w) * hdr.channels * hdr.depth + 7) / 8;
}

struct cImage
{
    cHeader hdr;
    uint32_t palette[256] = {}; // 0xAARRGGBB
    int paletteSize = 0;
    bool hasKey = false;
    uint16_t key[3] = {};
    std::vector<std::pair<const uint8_t*, uint32_t>> idat;
    uint64_t idatBytes = 0;
};

// Chunk walk from offset 8 to IEND; everything but the pixel data is checked here.
bool readChunks(const uint8_t* data, uint32_t length, cImage& img)
{
    uint32_t at = 8;
    bool first = true;
    for (;;) {
        if (length - at < 8)
            return false; // no IEND before the data ends
        const uint32_t n = readBE32(data + at);
        const uint8_t* type = data + at + 4;
        const uint8_t* body = data + at + 8;
        if (n >= 0x80000000u || uint64_t(n) + 4 > length - at - 8)
            return false;
        at += 8 + n + 4; // the CRC is skipped, not checked
        if (first != isType(type, "IHDR"))
            return false;
        if (first) {
            first = false;
            if (!parseHeader(body, n, img.hdr))
                return false;
        } else if (isType(type, "PLTE")) {
            if (n % 3 != 0 || n / 3 > 256 || img.paletteSize != 0)
                return false;
            img.paletteSize = int(n / 3);
            for (int i = 0; i < img.paletteSize; ++i)
                img.palette[i] =
                    0xFF000000u | uint32_t(body[3 * i]) << 16 | uint32_t(body[3 * i + 1]) << 8 | body[3 * i + 2];
        } else if (isType(type, "tRNS")) {
            switch (img.hdr.colourType) {
            case 0:
                if (n != 2)
                    return false;
                img.key[0] = uint16_t(body[0] << 8 | body[1]);
                break;
            case 2:
                if (n != 6)
                    return false;
                for (int c = 0; c < 3; ++c)
                    img.key[c] = uint16_t(body[2 * c] << 8 | body[2 * c + 1]);
                break;
            case 3:
                if (int(n) > img.paletteSize)
                    return false;
                for (uint32_t i = 0; i < n; ++i)
                    img.palette[i] = (img.palette[i] & 0xFFFFFFu) | uint32_t(body[i]) << 24;
                break;
            default:
                return false;
            }
            img.hasKey = img.hdr.colourType != 3;
        } else if (isType(type, "IDAT")) {
            img.idat.emplace_back(body, n);
            img.idatBytes += n;
        } else if (isType(type, "IEND")) {
            return true;
        } else if (!(type[0] & 0x20)) {
            return false; // an unknown critical chunk
        }
    }
}

// The zlib stream of the IDAT data, read row by row: its header checked here, its DEFLATE body through zlib's
// raw inflate (which leaves the Adler-32 trailer alone). Whatever follows the image's last row is not read.
class cInflater
{
public:
    explicit cInflater(const cImage& img) : img(img) {}
    ~cInflater()
    {
        if (started)
            inflateEnd(&z);
    }
    cInflater(const cInflater&) = delete;
    cInflater& operator=(const cInflater&) = delete;

    bool start()
    {
        uint8_t zhdr[2];
        size_t got = 0;
        for (; chunk < img.idat.size(); ++chunk) {
            for (offset = 0; offset < img.idat[chunk].second && got < 2; ++offset)
                zhdr[got++] = img.idat[chunk].first[offset];
            if (got == 2)
                break;
        }
        if (got < 2)
            return false;
        const unsigned cmf = zhdr[0];
        const unsigned flg = zhdr[1];
        if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20))
            return false;
        started = inflateInit2(&z, -15) == Z_OK;
        return started;
    }

    // Exactly n bytes, or false when the stream ends, is broken or runs out of input first.
    bool read(uint8_t* out, size_t n)
    {
        z.next_out = out;
        z.avail_out = uInt(n);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                if (ended || chunk >= img.idat.size())
                    return false;
                z.next_in = const_cast<Bytef*>(img.idat[chunk].first + offset);
                z.avail_in = uInt(img.idat[chunk].second - offset);
                ++chunk;
                offset = 0;
                continue;
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
                return z.avail_out == 0;
            }
            if (rc != Z_OK)
                return false;
        }
        return true;
    }

private:
    const cImage& img;
    z_stream z = {};
    bool started = false;
    bool ended = false;
    size_t chunk = 0;
    size_t offset = 0;
};

inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Reverses the scan-line filter of one row in place; prev is the previous unfiltered row (zeros for the first
// row of a pass). The first bpp bytes, which have no left neighbour, are done apart so that the loops do not test.
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp)
{
    const size_t head = std::min(bpp, n);
    switch (type) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + prev[i]);
        return true;
    case 3:
        for (size_t i = 0; i < head; ++i)
            row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < head; ++i)
            row[i] = uint8_t(row[i] + prev[i]); // Paeth of (0, b, 0) is b
        for (size_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

// Sample i of a row at full width.
inline uint32_t sample(const uint8_t* row, size_t i, int depth)
{
    switch (depth) {
    case 8:
        return row[i];
    case 16:
        return uint32_t(row[2 * i]) << 8 | row[2 * i + 1];
    default: {
        const size_t bit = i * depth;
        return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
    }
    }
}

inline uint32_t toByte(uint32_t v, int depth)
{
    if (depth == 16)
        return v >> 8;
    if (depth == 8)
        return v;
    return v * 255 / ((1u << depth) - 1);
}

// Converts one unfiltered row of w pixels; out steps by step pixels. Returns false for a palette index beyond
// the palette. Alpha below 255 is noted in anyAlpha.
bool convertRow(const cImage& img, const uint8_t* row, uint32_t w, uint32_t* out, int step, bool& anyAlpha)
{
    const cHeader& h = img.hdr;
    const int d = h.depth;
    uint32_t alphaAnd = 0xFF;
    switch (h.colourType) {
    case 0:
        for (uint32_t x = 0; x < w; ++x, out += step) {
            const uint32_t v = sample(row, x, d);
            const uint32_t g = toByte(v, d);
            const uint32_t a = img.hasKey && v == img.key[0] ? 0 : 255;
            alphaAnd &= a;
            *out = a << 24 | g * 0x010101u;
        }
        break;
    case 2:
        if (d == 8 && !img.hasKey) {
            for (uint32_t x = 0; x < w; ++x, out += step, row += 3)
                *out = 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            break;
        }
        for (uint32_t x = 0; x < w; ++x, out += step) {
            const uint32_t r = sample(row, 3 * x, d), g = sample(row, 3 * x + 1, d), b = sample(row, 3 * x + 2, d);
            const uint32_t a = img.hasKey && r == img.key[0] && g == img.key[1] && b == img.key[2] ? 0 : 255;
            alphaAnd &= a;
            *out = a << 24 | toByte(r, d) << 16 | toByte(g, d) << 8 | toByte(b, d);
        }
        break;
    case 3:
        for (uint32_t x = 0; x < w; ++x, out += step) {
            const uint32_t i = sample(row, x, d);
            if (int(i) >= img.paletteSize)
                return false;
            alphaAnd &= img.palette[i] >> 24;
            *out = img.palette[i];
        }
        break;
    case 4:
        for (uint32_t x = 0; x < w; ++x, out += step) {
            const uint32_t g = toByte(sample(row, 2 * x, d), d), a = toByte(sample(row, 2 * x + 1, d), d);
            alphaAnd &= a;
            *out = a << 24 | g * 0x010101u;
        }
        break;
    case 6:
        if (d == 8) {
            for (uint32_t x = 0; x < w; ++x, out += step, row += 4) {
                alphaAnd &= row[3];
                *out = uint32_t(row[3]) << 24 | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
            }
            break;
        }
        for (uint32_t x = 0; x < w; ++x, out += step) {
            const uint32_t a = toByte(sample(row, 4 * x + 3, d), d);
            alphaAnd &= a;
            *out = a << 24 | toByte(sample(row, 4 * x, d), d) << 16 | toByte(sample(row, 4 * x + 1, d), d) << 8 |
                   toByte(sample(row, 4 * x + 2, d), d);
        }
        break;
    }
    if (alphaAnd != 0xFF)
        anyAlpha = true;
    return true;
}

} // namespace

_SGFX32_SURFACE* sgfx32_png_decode(const uint8_t* data, int32_t length, _SGFX32_SURFACE* into)
{
    if (!data || length < kMinLength || std::memcmp(data + 4, kSignatureTail, 4) != 0)
        return nullptr;
    cImage img;
    if (!readChunks(data, uint32_t(length), img))
        return nullptr;
    const cHeader& h = img.hdr;
    const int passes = h.interlaced ? 7 : 1;
    const size_t bpp = std::max<size_t>(1, size_t(h.channels) * h.depth / 8);

    size_t total = 0;
    for (int p = 0; p < passes; ++p) {
        const cPass& pass = h.interlaced ? kAdam7[p] : kWhole;
        const uint32_t pw = passSize(h.w, pass.x0, pass.dx), ph = passSize(h.h, pass.y0, pass.dy);
        if (pw && ph)
            total += ph * (1 + rowBytes(h, pw));
    }
    // Checked before allocating: more output than the input can expand to means the input runs out.
    if (total > (img.idatBytes + 1) * kMaxInflateRatio)
        return nullptr;
    cInflater inflater(img);
    if (!inflater.start())
        return nullptr;

    // Decoded into a record of its own so that a failure leaves into untouched. Not zeroed: every pixel is
    // written by exactly one pass before the surface is returned.
    _SGFX32_SURFACE decoded;
    if (!sgfx32_surface_create(&decoded, int32_t(h.w), int32_t(h.h), false))
        return nullptr;
    // Two rows with their filter bytes; the previous row starts as zeros for the first row of each pass.
    const size_t maxRow = rowBytes(h, h.w) + 1;
    std::vector<uint8_t> rows(2 * maxRow);
    bool anyAlpha = false;
    for (int p = 0; p < passes; ++p) {
        const cPass& pass = h.interlaced ? kAdam7[p] : kWhole;
        const uint32_t pw = passSize(h.w, pass.x0, pass.dx), ph = passSize(h.h, pass.y0, pass.dy);
        if (!pw || !ph)
            continue;
        const size_t n = rowBytes(h, pw);
        uint8_t* cur = rows.data();
        uint8_t* prev = rows.data() + maxRow;
        std::memset(prev, 0, maxRow);
        for (uint32_t y = 0; y < ph; ++y) {
            uint32_t* out = decoded.bits + size_t(pass.y0 + y * pass.dy) * h.w + pass.x0;
            if (!inflater.read(cur, n + 1) || !unfilter(cur[0], cur + 1, prev + 1, n, bpp) ||
                !convertRow(img, cur + 1, pw, out, pass.dx, anyAlpha)) {
                sgfx32_surface_free(&decoded);
                return nullptr;
            }
            std::swap(cur, prev);
        }
    }
    if (anyAlpha)
        decoded.flags |= SGFX32_ALPHA;
    if (into) {
        *into = decoded;
        return into;
    }
    decoded.flags |= SGFX32_OWN_SURFACE;
    return new _SGFX32_SURFACE(decoded);
}
