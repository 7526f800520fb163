/*
 * Picks a decoder from a file's first 12 bytes and turns raw TGA or BMP pixels into 32-bit surface
 * rows stored top row first. PNG data goes to its own decoder as one whole buffer, while the raw
 * formats are pulled through the stream a row at a time. Both raw formats share one loader, driven
 * by a small table of header offsets, so detection must read the complete header before that
 * loader runs.
 */
#include "raster/ImageLoad.h"

#include "raster/PngDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

int32_t sdFileReadMemory::available(int32_t n) const
{
    // The sum is 64-bit so that a large n cannot wrap. Past the end the result is negative: length
    // 10 and position 12 give -2 for n = 5.
    return int64_t(position) + n <= length ? n : length - position;
}

int32_t sdFileReadMemory::Stream(void* destination, int32_t n)
{
    // SetPosition takes any value; before the start there is nothing to read.
    if (position < 0)
        return 0;
    const int32_t k = available(n);
    if (k > 0)
        std::memcpy(destination, data + position, size_t(k));
    // A negative count pulls a position past the end back to the length.
    position += k;
    return k;
}

int32_t sdFileReadMemory::Skip(int32_t n)
{
    const int32_t k = available(n);
    position += k;
    return k;
}

namespace {

constexpr int kDetectBytes = 12;

// Byte offsets into the file header; pixel rows are read from dataOffset on.
struct cRawFormat
{
    int32_t dataOffset;
    int32_t widthAt;
    int32_t heightAt;
    int32_t bppAt;
};
constexpr cRawFormat kTga = {18, 12, 14, 16};
constexpr cRawFormat kBmp = {54, 18, 22, 28};
constexpr int32_t kTgaDescriptorAt = 17;

int16_t readInt16(const uint8_t* p)
{
    // Little-endian and signed: bytes 9C FF give 0xFF9C, which is -100. A BMP's 32-bit height of
    // -100 has the same low half, so its sign survives.
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

_SGFX32_SURFACE* loadRaw(sdFile* file, const uint8_t* header, bool bmp, _SGFX32_SURFACE* into)
{
    const cRawFormat& format = bmp ? kBmp : kTga;
    const int32_t width = readInt16(header + format.widthAt);
    int32_t height = readInt16(header + format.heightAt);
    const int32_t bpp = header[format.bppAt];
    bool topDown;
    if (bmp) {
        topDown = height < 0;
        if (topDown)
            height = -height;
    } else {
        // Bit 5 of the descriptor marks a top-left origin.
        topDown = (header[kTgaDescriptorAt] & 0x20) != 0;
    }
    // BMP's negation turns -32768 into a height no 16-bit field can hold.
    if (height > INT16_MAX)
        return nullptr;
    _SGFX32_SURFACE* surface = sgfx32_surface_create(into, width, height);
    if (!surface)
        return nullptr;
    if (bpp == 32)
        surface->flags |= SGFX32_ALPHA;

    const int32_t rowBytes = width * bpp / 8;
    // BMP rows are padded to four bytes: 5 pixels at 24 bits take 15 bytes, pad is 3, and 4 - 3 =
    // 1 byte is skipped.
    const int32_t pad = (bpp / 8 * width) % 4;
    std::vector<uint8_t> row(size_t(rowBytes) + 4);
    file->SetPosition(format.dataOffset);
    for (int32_t r = 0; r < height; ++r) {
        // Bottom-up files store the last row first: with height 3, r = 0 lands in row 2.
        uint32_t* out = surface->bits + size_t(topDown ? r : height - 1 - r) * width;
        const int32_t got = file->Stream(row.data(), rowBytes);
        // Past the end of the data the pixels stay zero instead of repeating the previous row.
        std::memset(row.data() + std::max(got, 0), 0, size_t(rowBytes - std::max(got, 0)));
        const uint8_t* p = row.data();
        switch (bpp) {
        // Grey is copied to three channels and the top byte stays 0: 0x80 becomes 0x00808080.
        case 8:
            for (int32_t x = 0; x < width; ++x)
                out[x] = uint32_t(p[x]) * 0x010101u;
            break;
        case 24:
            for (int32_t x = 0; x < width; ++x, p += 3)
                out[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            break;
        case 32:
            for (int32_t x = 0; x < width; ++x, p += 4)
                out[x] = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            break;
        default:
            break;
        }
        if (bmp && pad != 0)
            file->Skip(4 - pad);
    }
    return surface;
}

} // namespace

_SGFX32_SURFACE* sgfx32_surface_loadf(sdFile* file, _SGFX32_SURFACE* into)
{
    // Sized for BMP's 54 bytes, the longer of the two raw headers.
    uint8_t header[kBmp.dataOffset] = {};
    if (!file || file->Stream(header, kDetectBytes) != kDetectBytes)
        return nullptr;
    if (header[0] == 0x89 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G')
        return sgfx32_png_decode(file->GetDataPointer(), file->GetLength(), into);
    const bool bmp = header[0] == 'B' && header[1] == 'M';
    // TGA has no signature, so a zero first byte and a second byte of 0 or 1 stand in for one.
    const bool tga = header[0] == 0 && header[1] <= 1;
    if (!bmp && !tga)
        return nullptr;
    // The header must be there in full: its missing bytes would otherwise decide the size.
    const int32_t rest = (bmp ? kBmp : kTga).dataOffset - kDetectBytes;
    if (file->Stream(header + kDetectBytes, rest) != rest)
        return nullptr;
    return loadRaw(file, header, bmp, into);
}
