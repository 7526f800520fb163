#pragma once
// The CRC-32 of zip and IEEE 802.3 (reflected polynomial 0xEDB88320), continuable: the value over a first range,
// given as previous for a second range, yields the value over both together. Start with previous 0.

#include <cstdint>

uint32_t ZipCRC32(const uint8_t* begin, const uint8_t* end, int previous);
