/*
 * Keeps the ring's buffer, length and position consistent. Both setters end in rewind, so a new
 * size starts from silence at index 0, and the block write needs at most two copies.
 */
#include "platform/PlugWrap/JUCE/cLatencyLine.h"

#include <algorithm>

void cLatencyLine::setMaxLength(int maxLength)
{
    fSamples.assign(static_cast<size_t>(std::max(maxLength, 1)), 0.0f);
    fLength = std::min(fLength, static_cast<int>(fSamples.size()));
    rewind();
}

void cLatencyLine::setLength(int length)
{
    fLength = std::clamp(length, 1, static_cast<int>(fSamples.size()));
    rewind();
}

void cLatencyLine::write(const float* samples, int count)
{
    // Only the last fLength samples survive; the ones before them only move the position on.
    if (count > fLength) {
        // With fLength 4, position 1 and 10 samples, 6 are skipped and the position becomes 3; the
        // last 4 then fill index 3 and 0 to 2.
        fPosition = (fPosition + (count - fLength)) % fLength;
        samples += count - fLength;
        count = fLength;
    }
    while (count > 0) {
        const int chunk = std::min(count, fLength - fPosition);
        std::copy(samples, samples + chunk, fSamples.begin() + fPosition);
        samples += chunk;
        count -= chunk;
        fPosition += chunk;
        if (fPosition == fLength)
            fPosition = 0;
    }
}

void cLatencyLine::rewind()
{
    std::fill(fSamples.begin(), fSamples.end(), 0.0f);
    fPosition = 0;
}
