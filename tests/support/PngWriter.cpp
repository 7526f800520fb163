/*
 * Turns raw samples into PNG bytes. An image is cut into passes and rows; each row is packed to
 * the bit depth, filtered against the row before it in the same pass and appended to one buffer,
 * which is compressed into a single IDAT. Chunks land in the file in the order they are added.
 * Samples must already match the width, height, colour type and depth, as they are indexed without
 * checks.
 */
#include "tests/support/PngWriter.h"

#include <algorithm>
#include <cstdlib>

#include <zlib.h>

namespace DravelTest {

namespace {

int channelsOf(int colourType)
{
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

void putBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Packs one row of samples at the image's depth, most significant bits first.
std::vector<uint8_t> packRow(const cPngImage& image, const std::vector<uint16_t>& row)
{
    std::vector<uint8_t> out;
    if (image.depth == 16) {
        for (uint16_t s : row) {
            out.push_back(uint8_t(s >> 8));
            out.push_back(uint8_t(s));
        }
        return out;
    }
    // Rounds up to whole bytes, so three 4-bit samples (12 bits) take 2 bytes and the spare low
    // bits stay zero.
    out.assign((row.size() * image.depth + 7) / 8, 0);
    for (size_t i = 0; i < row.size(); ++i) {
        const size_t bit = i * image.depth;
        // At depth 2, sample 1 starts at bit 2 and shifts left by 4. A sample above 2^depth - 1
        // would spill into its neighbour's bits.
        out[bit / 8] |= uint8_t(row[i] << (8 - image.depth - bit % 8));
    }
    return out;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c, the order a PNG decoder uses; another order would decode to
    // different bytes.
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void filterRow(int type, const std::vector<uint8_t>& row, const std::vector<uint8_t>& prev, size_t bpp,
               std::vector<uint8_t>& out)
{
    out.push_back(uint8_t(type));
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev.empty() ? 0 : prev[i];
        const int c = prev.empty() || i < bpp ? 0 : prev[i - bpp];
        const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
        // The difference wraps modulo 256: 3 less a predictor of 5 is stored as 254, and the
        // decoder's addition wraps back.
        out.push_back(uint8_t(row[i] - predictor));
    }
}

} // namespace

std::vector<uint8_t> pngScanlines(const cPngImage& image)
{
    // Each row holds x start, y start, x step, y step.
    static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int kWhole[1][4] = {{0, 0, 1, 1}};
    const int channels = channelsOf(image.colourType);
    // Filters look back whole bytes: 1-bit grey computes to 0 and is raised to 1, while 16-bit
    // RGBA gives 8.
    const size_t bpp = std::max<size_t>(1, size_t(channels) * image.depth / 8);
    const int passes = image.interlaced ? 7 : 1;
    std::vector<uint8_t> out;
    int rowIndex = 0;
    for (int p = 0; p < passes; ++p) {
        const int* pass = image.interlaced ? kAdam7[p] : kWhole[0];
        std::vector<uint8_t> prev;
        for (uint32_t y = pass[1]; y < image.h; y += pass[3]) {
            std::vector<uint16_t> samples;
            for (uint32_t x = pass[0]; x < image.w; x += pass[2])
                for (int c = 0; c < channels; ++c)
                    samples.push_back(image.samples[(size_t(y) * image.w + x) * channels + c]);
            // A pass without columns emits no filter bytes either: an image 3 wide has nothing in
            // the second pass, which starts at x = 4.
            if (samples.empty())
                break;
            const std::vector<uint8_t> row = packRow(image, samples);
            filterRow(image.filter == 5 ? rowIndex++ % 5 : image.filter, row, prev, bpp, out);
            prev = row;
        }
    }
    return out;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    // compress has replaced the worst-case bound in size with the real length.
    out.resize(size);
    return out;
}

std::vector<uint8_t> pngHeaderBody(uint32_t w, uint32_t h, int depth, int colourType, int interlace)
{
    std::vector<uint8_t> body;
    putBE32(body, w);
    putBE32(body, h);
    body.insert(body.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, uint8_t(interlace)});
    return body;
}

cPngBuilder::cPngBuilder() : bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} {}

cPngBuilder& cPngBuilder::chunk(const std::string& type, const std::vector<uint8_t>& body)
{
    putBE32(bytes, uint32_t(body.size()));
    const size_t start = bytes.size();
    bytes.insert(bytes.end(), type.begin(), type.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The CRC covers type and body but not the length, hence the start taken after it.
    putBE32(bytes, uint32_t(crc32(0, bytes.data() + start, uInt(bytes.size() - start))));
    return *this;
}

std::vector<uint8_t> writePng(const cPngImage& image)
{
    cPngBuilder b;
    b.chunk("IHDR", pngHeaderBody(image.w, image.h, image.depth, image.colourType, image.interlaced ? 1 : 0));
    if (!image.palette.empty())
        b.chunk("PLTE", image.palette);
    if (!image.trns.empty())
        b.chunk("tRNS", image.trns);
    b.chunk("IDAT", zlibCompress(pngScanlines(image)));
    b.chunk("IEND", {});
    return b.bytes;
}

} // namespace DravelTest
