#include "platform/audio/SampleManager/cAELoopedSample.h"

#include "platform/audio/SampleManager/cAESplicedSample.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

std::string cAELoopedSample::NameOf(iAESampleDataSupplier* source, int loopStart, int loopEnd)
{
    // Asked for every channel of every looped slot: built in one allocation.
    char numbers[32];
    const int length = std::snprintf(numbers, sizeof numbers, "|%d..%d", loopStart, loopEnd);
    const std::string& sourceName = source->GetName();
    std::string name;
    name.reserve(sourceName.size() + static_cast<size_t>(length));
    name.append(sourceName).append(numbers, static_cast<size_t>(length));
    return name;
}

cAELoopedSample::cAELoopedSample(iAESampleDataSupplier* source, int loopStart, int loopEnd)
    : fName(NameOf(source, loopStart, loopEnd)), fSource(source), fStart(loopStart), fEnd(loopEnd),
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

int cAELoopedSample::Align(int position)
{
    if (!looping() || position < fEnd)
        return fSource->Align(position);
    // Past the end the source's alignment is taken in the loop and carried back into the same repetition; one
    // before the loop's start would stand for frames past its end, so a repetition starts at the loop's start.
    const int inLoop = fold(position);
    return position - (inLoop - std::max(fSource->Align(inLoop), fStart));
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
    if (start < fEnd)
        return fSource->ReadStereo(start, static_cast<int>(std::min<int64_t>(count, int64_t(fEnd) - start)), left,
                                   right);
    // A repetition starts at the loop's start, where the source need not be able to start a read.
    const int inLoop = fold(start);
    return ReadStereoFromAlignment(*fSource, inLoop, std::min(count, fEnd - inLoop), left, right);
}

float cAELoopedSample::GetApproxRMS(int position)
{
    return fSource->GetApproxRMS(looping() && position > fEnd ? fold(position) : position);
}
