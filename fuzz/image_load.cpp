// sgfx32_surface_loadf on arbitrary bytes: null or a surface of the size its header states, every pixel
// readable; never a read outside the buffer.

#include "fuzz/ImageHeaderSize.h"
#include "raster/ImageLoad.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FuzzImage::claimsHugeSize(data, size))
        return 0;
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so that any read past it is caught
    sdFileReadMemory file(copy.data(), int32_t(copy.size()));
    _SGFX32_SURFACE* s = sgfx32_surface_loadf(&file, nullptr);
    if (!s)
        return 0;
    if (s->w <= 0 || s->h <= 0 || s->clip_x2 != s->w || s->clip_y2 != s->h || !(s->flags & SGFX32_OWN_SURFACE) ||
        !(s->flags & SGFX32_OWN_BITS))
        std::abort();
    uint32_t sum = 0;
    for (size_t i = 0; i < size_t(s->w) * s->h + 1; ++i)
        sum += s->bits[i];
    // Reading every word lets the sanitizers see an unowned or short buffer; the sum keeps the reads.
    if (sum == 0x5EED5EED && s->w < 0)
        std::abort();
    sgfx32_surface_free(s);
    return 0;
}
