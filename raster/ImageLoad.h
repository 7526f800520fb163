#pragma once

// Image file decoding into 32-bit surfaces: uncompressed TGA and BMP, and PNG, told apart by their first bytes.
// Failure is a null result; no undecoded pixel is ever exposed.

#include "raster/Surface.h"

#include <cstdint>

// A small input stream. It has no virtual destructor: streams live on their caller's stack.
class sdFile
{
public:
    // Copies up to n bytes from the position on; returns the count copied and advances the position by it.
    virtual int32_t Stream(void* destination, int32_t n) = 0;
    // Advances by up to n bytes; returns the count skipped.
    virtual int32_t Skip(int32_t n) = 0;
    // Sets the position without a range test; returns it.
    virtual int32_t SetPosition(int32_t position) = 0;
    virtual int32_t GetLength() = 0;
    // The whole content in memory.
    virtual const uint8_t* GetDataPointer() = 0;

protected:
    ~sdFile() = default;
};

// Reads a buffer it does not own.
class sdFileReadMemory final : public sdFile
{
public:
    sdFileReadMemory(const void* data, int32_t length)
        : length(length), data(static_cast<const uint8_t*>(data)), position(0)
    {}
    int32_t Stream(void* destination, int32_t n) override;
    int32_t Skip(int32_t n) override;
    int32_t SetPosition(int32_t newPosition) override { return position = newPosition; }
    int32_t GetLength() override { return length; }
    const uint8_t* GetDataPointer() override { return data; }

    int32_t length;
    const uint8_t* data;
    int32_t position;

private:
    int32_t available(int32_t n) const;
};

// Decodes the file (positioned at its start) into into, or into a new owned record when into is null; the
// pixels are always newly allocated and owned. Returns null, leaving into untouched, for an unknown format, a
// size that is not positive or whose w*h*4 + 4 does not fit a signed 32-bit integer, a header cut short, or a PNG
// that fails any check. Truncated TGA or BMP pixel data leaves the missing pixels zero.
_SGFX32_SURFACE* sgfx32_surface_loadf(sdFile* file, _SGFX32_SURFACE* into);
