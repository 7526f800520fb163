#include "platform/audio/SampleManager/cAELoopedSample.h"

#include <algorithm>
#include <cstdint>

cAELoopedSample::cAELoopedSample(iAESampleDataSupplier* source, int loopStart, int loopEnd)
    : fName(source->GetName() + "|" + std::to_string(loopStart) + ".." + std::to_string(loopEnd)), fSource(source),
      fStart(loopStart), fEnd(loopEnd),
      fLength(static_cast<int>(std::clamp<int64_t>(int64_t(loopEnd) - loopStart, 0, INT32_MAX)))
{}

int cAELoopedSample::fold(int position) const
{
    return static_cast<int>(fStart + (int64_t(position) - fStart) % fLength);
}

void cAELoopedSample::foldRange(int& start, int& count) const
{
    if (!looping())
        return;
    if (start > fEnd)
        start = fold(start);
    // A range that runs past the loop's end goes on at its start: the whole loop is wanted.
    if (int64_t(start) + count > fEnd) {
        start = fStart;
        count = fLength;
    }
}

bool cAELoopedSample::IsInMemory(int start, int count)
{
    foldRange(start, count);
    return fSource->IsInMemory(start, count);
}

void cAELoopedSample::RequestLoad(eAELoadPriority priority, int start, int count)
{
    foldRange(start, count);
    fSource->RequestLoad(priority, start, count);
}

int cAELoopedSample::ReadStereo(int start, int count, float* left, float* right)
{
    if (!looping())
        return fSource->ReadStereo(start, count, left, right);
    if (start >= fEnd)
        start = fold(start);
    return fSource->ReadStereo(start, static_cast<int>(std::min<int64_t>(count, int64_t(fEnd) - start)), left, right);
}

float cAELoopedSample::GetApproxRMS(int position)
{
    return fSource->GetApproxRMS(looping() && position > fEnd ? fold(position) : position);
}
