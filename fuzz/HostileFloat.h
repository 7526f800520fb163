#pragma once

// A float for a fuzzed model write: mostly from a list of hostile and ordinary values (NaN, infinities, +-1e30, a
// subnormal, small numbers), else the bits of the next four bytes, high byte first.

#include "fuzz/ByteReader.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

inline float hostileFloat(FuzzByteReader& in)
{
    static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -1e30f,
                                    1e30f,
                                    1e-40f,
                                    -1.0f,
                                    0.0f,
                                    0.5f,
                                    1.0f,
                                    2.0f,
                                    7.0f};
    const int choice = in.byte();
    if (choice < 128)
        return kValues[choice % std::size(kValues)];
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = (bits << 8) | static_cast<uint32_t>(in.byte());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
