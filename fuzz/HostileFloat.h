#pragma once

// A float for a fuzzed model write: mostly one of kFuzzSpecialFloats, else the bits of the next four bytes, high
// byte first.

#include "fuzz/ByteReader.h"

#include <cstdint>
#include <cstring>
#include <iterator>

inline float hostileFloat(FuzzByteReader& in)
{
    const int choice = in.byte();
    if (choice < 128)
        return kFuzzSpecialFloats[choice % std::size(kFuzzSpecialFloats)];
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = (bits << 8) | static_cast<uint32_t>(in.byte());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
