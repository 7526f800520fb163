/*
 * Joins two sources by translating positions: those below fSplice go to the first unchanged, those
 * from it on go to the second, shifted by fEntry - fSplice. Memory checks and load requests split
 * their range over both sources, but a read takes from one source only. It ends early at the
 * splice, so the caller has to go on from the count returned. A read exactly at the splice goes
 * through ReadStereoFromAlignment, because the entry need not be a position where the second
 * source can start.
 */
#include "platform/audio/SampleManager/cAESplicedSample.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Positions are computed wide and handed on within int: past either end a source reads silence anyway.
int splicedClamp(int64_t position)
{
    return static_cast<int>(
        std::clamp<int64_t>(position, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The ranges of the two sources that a range of the spliced sample covers; the one outside it is empty.
struct cSplicedRanges
{
    int fFirstStart, fFirstCount, fSecondStart, fSecondCount;
};

// With splice 100 and entry 500, start 90 and count 30 give frames 90 to 99 of the first source
// and 500 to 519 of the second. A range wholly before the splice leaves the second part empty at
// the entry.
cSplicedRanges splicedRanges(int start, int count, int splice, int entry)
{
    const int64_t a0 = std::min<int64_t>(std::max(start, 0), splice);
    const int64_t a1 = std::min<int64_t>(std::max<int64_t>(int64_t(start) + count, 0), splice);
    const int64_t b0 = start <= splice ? entry : int64_t(start) - splice + entry;
    const int64_t b1 = std::max<int64_t>(int64_t(start) + count - splice + entry, entry);
    return {splicedClamp(a0), splicedClamp(a1 - a0), splicedClamp(b0), splicedClamp(b1 - b0)};
}

} // namespace

std::string cAESplicedSample::NameOf(iAESampleDataSupplier* first, iAESampleDataSupplier* second)
{
    // Asked for every channel of every jumping slot: built in one allocation.
    const std::string& firstName = first->GetName();
    const std::string& secondName = second->GetName();
    std::string name;
    name.reserve(firstName.size() + 2 + secondName.size());
    name.append(firstName).append("->").append(secondName);
    return name;
}

// Both sources must exist already, since the name is built from theirs, and must outlive this
// object, which keeps bare pointers.
cAESplicedSample::cAESplicedSample(iAESampleDataSupplier* first, int splicePosition, iAESampleDataSupplier* second,
                                   int entryPosition)
    : fName(NameOf(first, second)), fFirst(first), fSplice(splicePosition), fSecond(second), fEntry(entryPosition)
{}

int cAESplicedSample::inSecond(int position) const
{
    return splicedClamp(int64_t(position) - fSplice + fEntry);
}

int cAESplicedSample::GetFrameCount()
{
    return splicedClamp(int64_t(fSplice) + fSecond->GetFrameCount() - fEntry);
}

int cAESplicedSample::Align(int position)
{
    if (position < fSplice)
        return fFirst->Align(position);
    // The second source may align to a frame before the entry, which is not part of the splice;
    // the maximum turns that into the splice itself. With splice 100, entry 500 and blocks of 64,
    // position 120 gives 112 and position 100 stays 100.
    return splicedClamp(fSplice + std::max<int64_t>(0, int64_t(fSecond->Align(inSecond(position))) - fEntry));
}

bool cAESplicedSample::IsInMemory(int start, int count)
{
    const cSplicedRanges r = splicedRanges(start, count, fSplice, fEntry);
    // Both are asked, whatever the first answers.
    const bool first = fFirst->IsInMemory(r.fFirstStart, r.fFirstCount);
    const bool second = fSecond->IsInMemory(r.fSecondStart, r.fSecondCount);
    return first && second;
}

void cAESplicedSample::RequestLoad(eAELoadPriority priority, int start, int count)
{
    const cSplicedRanges r = splicedRanges(start, count, fSplice, fEntry);
    if (count >= 0) {
        fFirst->RequestLoad(priority, r.fFirstStart, r.fFirstCount);
        fSecond->RequestLoad(priority, r.fSecondStart, r.fSecondCount);
    } else {
        // A negative count leaves the end open: the first source is asked for everything up to the
        // splice, the second from the entry or a later start with -1 passed on.
        fFirst->RequestLoad(priority, r.fFirstStart, splicedClamp(int64_t(fSplice) - r.fFirstStart));
        fSecond->RequestLoad(priority, splicedClamp(std::max<int64_t>(int64_t(start) - fSplice, 0) + fEntry), -1);
    }
}

int ReadStereoFromAlignment(iAESampleDataSupplier& source, int position, int count, float* left, float* right)
{
    const int aligned = source.Align(position);
    const int64_t lead = std::max<int64_t>(int64_t(position) - aligned, 0);
    if (count > lead) {
        const int64_t moved = source.ReadStereo(aligned, count, left, right) - lead;
        if (moved <= 0)
            return 0;
        // Source and destination overlap; a forward copy is right because the destination never
        // lies after the source. With position 500 aligned to 448 and count 64, the lead is 52 and
        // 12 frames are delivered.
        std::copy(left + lead, left + lead + moved, left);
        std::copy(right + lead, right + lead + moved, right);
        return static_cast<int>(moved);
    }
    // The caller's buffers cannot hold the lead: read lead and the frames asked into a scratch pair. Leads come from
    // block alignment (under 64 frames for every supplier built).
    constexpr int64_t kScratch = 256;
    float scratchLeft[kScratch];
    float scratchRight[kScratch];
    if (lead + count > kScratch) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return count;
    }
    const int64_t moved = std::min<int64_t>(
        source.ReadStereo(aligned, static_cast<int>(lead + count), scratchLeft, scratchRight) - lead, count);
    if (moved <= 0)
        return 0;
    std::copy_n(scratchLeft + lead, moved, left);
    std::copy_n(scratchRight + lead, moved, right);
    return static_cast<int>(moved);
}

int cAESplicedSample::ReadStereo(int start, int count, float* left, float* right)
{
    if (count <= 0)
        return 0;
    if (start < fSplice) {
        const int read = fFirst->ReadStereo(start, count, left, right);
        // The first source may fill the buffers past the splice; the shorter return value tells
        // the caller to ignore those frames. Start 90 and count 64 with splice 100 return 10.
        return static_cast<int>(std::min<int64_t>(read, int64_t(fSplice) - start));
    }
    if (start > fSplice)
        return fSecond->ReadStereo(inSecond(start), count, left, right);
    return ReadStereoFromAlignment(*fSecond, fEntry, count, left, right);
}

float cAESplicedSample::GetApproxRMS(int position)
{
    return position < fSplice ? fFirst->GetApproxRMS(position) : fSecond->GetApproxRMS(inSecond(position));
}

int cAESplicedSample::GetLoudestPosition()
{
    const int first = fFirst->GetLoudestPosition();
    const int second = fSecond->GetLoudestPosition();
    return fFirst->GetApproxRMS(first) > fSecond->GetApproxRMS(second) ? first : second;
}
