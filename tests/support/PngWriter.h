#pragma once

// A test-only PNG writer: every colour type, bit depth, interlace and filter, and the pieces (chunks, filtered
// scan lines, zlib wrapping) from which tests build broken files on purpose. CRCs are written correctly.

#include <cstdint>
#include <string>
#include <vector>

namespace DravelTest {

struct cPngImage
{
    uint32_t w = 0;
    uint32_t h = 0;
    int colourType = 6;
    int depth = 8;
    bool interlaced = false;
    // 0..4 a filter for every row; 5 cycles through the five by row.
    int filter = 0;
    // w*h*channels samples at full width (0..2^depth - 1), row by row.
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette; // RGB triples
    std::vector<uint8_t> trns;    // written when not empty
};

// Scan lines with their filter bytes, pass by pass for interlaced images (the data that gets compressed).
std::vector<uint8_t> pngScanlines(const cPngImage& image);
// A zlib stream of data (default compression level).
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data);
// The 13 bytes of an IHDR body.
std::vector<uint8_t> pngHeaderBody(uint32_t w, uint32_t h, int depth, int colourType, int interlace);

// Builds a file chunk by chunk, starting with the signature.
class cPngBuilder
{
public:
    cPngBuilder();
    cPngBuilder& chunk(const std::string& type, const std::vector<uint8_t>& body);
    std::vector<uint8_t> bytes;
};

// A complete, valid file: IHDR, PLTE, tRNS, one IDAT, IEND.
std::vector<uint8_t> writePng(const cPngImage& image);

} // namespace DravelTest
