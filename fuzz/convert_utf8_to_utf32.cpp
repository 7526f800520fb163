// Checks ConvertUTF8toUTF32 against an independent decoder of the well-formed UTF-8 byte sequences: the result
// code, how far both pointers moved, and every code point written. The first input byte chooses the flags, the
// second the target size; the target is allocated to that size exactly so that any write past it is caught.

#include "platform/common/StringConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Bytes the converter inspects for a lead byte, five- and six-byte forms included.
int announcedLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    return 6;
}

// The well-formed sequences: the lead fixes the allowed range of the second byte, later bytes are 80..BF.
// Returns the code point, or -1 when the `length` bytes are not one well-formed sequence.
long long decodeWellFormed(const uint8_t* p, int length)
{
    const uint8_t lead = p[0];
    if (lead < 0x80)
        return length == 1 ? lead : -1;
    int expected = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (expected == 0 || expected != length || p[1] < low || p[1] > high)
        return -1;
    long long cp = lead & (0xFF >> (expected + 1));
    for (int i = 1; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return -1;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return cp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int flags = data[0] & 1;
    const size_t capacity = data[1] % 64;
    const std::vector<uint8_t> input(data + 2, data + size);
    std::vector<uint64_t> target(capacity);

    const uint8_t* const begin = input.data();
    const uint8_t* const end = begin + input.size();
    uint64_t* const targetBegin = target.data();
    uint64_t* const targetEnd = targetBegin + capacity;
    const unsigned char* source = begin;
    uint64_t* out = targetBegin;
    const eConversionResult result = ConvertUTF8toUTF32(source, end, out, targetEnd, flags);

    check(source >= begin && source <= end);
    check(out >= targetBegin && out <= targetEnd);

    // Replay with the independent decoder up to where the converter stopped.
    const uint8_t* p = begin;
    const uint64_t* written = targetBegin;
    while (p < source) {
        const int length = announcedLength(*p);
        check(length <= end - p);
        const long long cp = decodeWellFormed(p, length);
        check(cp >= 0);
        check(written < out && *written == static_cast<uint64_t>(cp));
        ++written;
        p += length;
    }
    check(p == source && written == out);

    switch (result) {
    case kConversionOK:
        check(source == end);
        break;
    case kSourceExhausted:
        check(source < end && announcedLength(*source) > end - source);
        break;
    case kTargetExhausted:
        check(source < end && out == targetEnd && announcedLength(*source) <= end - source);
        check(decodeWellFormed(source, announcedLength(*source)) >= 0);
        break;
    case kSourceIllegal:
        check(source < end && announcedLength(*source) <= end - source);
        check(decodeWellFormed(source, announcedLength(*source)) < 0);
        break;
    default:
        check(false);
    }
    return 0;
}
