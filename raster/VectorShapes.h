#pragma once

// Numeric helpers of the vector shapes of sdBitmap, visible for their tests.

#include <cstdint>
#include <optional>

// sin(pi * s) for s in [-1, 1], within 1e-4.
float sdFastSinPi(float s);
// sin(2 pi a) and cos(2 pi a) of an angle in turns.
void sdFastSinCos(float turns, float* sine, float* cosine);
// 1 / sqrt(v) for v > 0, within 2e-3 relative: one Newton step from the bit-level estimate.
float sdFastInvSqrt(float v);
// trunc(v) limited to lo .. hi; nothing for NaN. Every float-to-int conversion of the shapes goes through it,
// so that script values never reach an out-of-range conversion.
std::optional<int32_t> sdTruncLimited(double v, int32_t lo, int32_t hi);
// Test hook: circle masks made on this thread so far.
int sdCircleMasksMade();
