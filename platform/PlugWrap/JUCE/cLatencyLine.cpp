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

void cLatencyLine::rewind()
{
    std::fill(fSamples.begin(), fSamples.end(), 0.0f);
    fPosition = 0;
}
