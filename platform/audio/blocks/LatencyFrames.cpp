#include "platform/audio/blocks/LatencyFrames.h"

#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"

#include <algorithm>
#include <cmath>

namespace Block {

namespace {

// Truncated toward zero, saturated at the int64 range, NaN as 0.
int64_t truncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // Both bounds are powers of two, so they are exact doubles.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// n rounded up to whole batches, saturated below the int32 limit.
int32_t wholeBatches(int64_t n)
{
    constexpr int64_t kBatch = kFramesPerBatch;
    constexpr int64_t kLargest = (int64_t{2147483647} / kBatch) * kBatch;
    n = std::clamp<int64_t>(n, -kLargest, kLargest);
    return static_cast<int32_t>(n > 0 ? (n + kBatch - 1) / kBatch * kBatch : n / kBatch * kBatch);
}

} // namespace

int32_t latencyFrames(double value, double sampleRate)
{
    if (!(value < 0.0))
        return static_cast<int32_t>(
            std::clamp<int64_t>(truncateToInt64(sampleRate * value + 0.5), INT32_MIN, INT32_MAX));
    const double frames = value > -1.0 ? 0.5 - sampleRate * value : 0.5 - kFramesPerBatch * value;
    return wholeBatches(truncateToInt64(frames));
}

} // namespace Block
