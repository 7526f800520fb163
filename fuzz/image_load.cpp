// sgfx32_surface_loadf on arbitrary bytes: null or a surface of the size its header states, every pixel
// readable; never a read outside the buffer.

#include "raster/ImageLoad.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Headers that claim huge pictures are valid inputs, but their allocations only measure the fuzzer's memory
// limit; they are left to the tests.
bool claimsHugeSize(const uint8_t* data, size_t size)
{
    auto le16 = [&](size_t at) { return at + 1 < size ? uint32_t(data[at] | data[at + 1] << 8) : 0; };
    auto be32 = [&](size_t at) {
        return at + 3 < size
                   ? uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | data[at + 2] << 8 | data[at + 3]
                   : 0;
    };
    const uint64_t limit = uint64_t(1) << 22;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return uint64_t(le16(18)) * le16(22) > limit;
    if (size >= 4 && data[0] == 0x89)
        return uint64_t(be32(16)) * be32(20) > limit;
    return uint64_t(le16(12)) * le16(14) > limit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (claimsHugeSize(data, size))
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
