#pragma once
// What the image fuzz targets share: a look at a picture header before the decoder is asked to allocate it.

#include <cstddef>
#include <cstdint>

namespace FuzzImage {

// Headers that claim huge pictures are valid inputs, but their allocations only measure the fuzzer's memory
// limit; they are left to the tests.
inline bool claimsHugeSize(const uint8_t* data, size_t size)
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

} // namespace FuzzImage
