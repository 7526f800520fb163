#pragma once

// The guard every recursive filter state of the audio code passes through: one add and one subtract of 0.0001 in
// single precision round magnitudes below about 1e-11 to exactly zero, so a decaying state never reaches the
// subnormal range (whose arithmetic is slow on most processors) even when flush-to-zero is off.

inline float denormalGuard(float value)
{
    // Both operations stay: the project builds without fast-math.
    return (value + 0.0001f) - 0.0001f;
}
