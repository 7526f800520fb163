#pragma once
// The 'x' layer: restores bytes that a writer scrambled. The keystream is keyed by position, so seeks and random
// reads need no state. For the byte at position i of the stream beneath the layer (counted from 0):
//
//   z = (i >> 3) * 0x9E3779B97F4A7C15 + 0x5175696251756962          (all arithmetic modulo 2^64)
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   z = z ^ (z >> 31)
//   key(i) = (z >> (8 * (i & 7))) & 0xFF
//
// stored byte = content byte XOR key(i), so the same operation scrambles and restores. Size and positions are
// those of the stream beneath.

#include "dravel/resources/quib/cQuibPartialInputStream.h"

#include <cstddef>

class cQuibScrambledInputStream : public cQuibPartialInputStream
{
public:
    explicit cQuibScrambledInputStream(iQuibInputStream& parent);

    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;

    // XORs the keystream from position onwards into the bytes.
    static void apply(uint8_t* bytes, size_t count, uint64_t position);
};
