#pragma once
// The one reading of a script's latency value as frames, shared by the engine's "getLatencySamples" and the blocks
// whose look-ahead scripts set the same way: seconds from 0 on, the part of a second between -1 and 0 rounded up to
// whole batches, and a count of batches from -1 down.

#include <cstdint>

namespace Block {

// Not negative (NaN too): int(value x sampleRate + 0.5). Between -1 and 0: int(0.5 - value x sampleRate), rounded up
// to whole batches. -1 or less: int(0.5 - 64 x value) rounded up likewise. Saturated within the int32 range (whole
// batches for the negative forms).
int32_t latencyFrames(double value, double sampleRate);

} // namespace Block
