#pragma once
// The seeded pseudo-random numbers of the MIDI transforms: a 32-bit integer hash and the value in -1..1 drawn
// from it. Stable across platforms and releases, since stored settings and seeds must give the same groove again.

#include <cstdint>

constexpr uint32_t midiIntegerHash(uint32_t a)
{
    a = a + 0x7ED55D16u + (a << 12);
    a = a ^ 0xC761C23Cu ^ (a >> 19);
    a = a + 0x165667B1u + (a << 5);
    a = (a + 0xD3A2646Cu) ^ (a << 9);
    a = a + 0xFD7046C5u + (a << 3);
    a = a ^ 0xB55A4F09u ^ (a >> 16);
    return a;
}

// In -1..1 (1 itself excluded).
inline double midiRandom(uint32_t x)
{
    return double(midiIntegerHash(x) & 0x1FFFFFFFu) * 2.0 / 536870912.0 - 1.0;
}
