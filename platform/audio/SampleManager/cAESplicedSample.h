#pragma once
// Plays one source up to a frame, then continues in another from a chosen frame (a jump of a stack file). It owns
// neither source and has no state of its own, so it is as thread-safe as its sources.

#include "dravel/globals/api/iAESampleManager.h"

#include <string>

// Reads count frames at a position where the source may not start a read: from the source's alignment before it,
// with the lead dropped. Returns the frames delivered from position on (count less the lead, or fewer).
int ReadStereoFromAlignment(iAESampleDataSupplier& source, int position, int count, float* left, float* right);

class cAESplicedSample : public iAESampleDataSupplier
{
public:
    // Frames of first before splicePosition, then frames of second from entryPosition on.
    cAESplicedSample(iAESampleDataSupplier* first, int splicePosition, iAESampleDataSupplier* second,
                     int entryPosition);
    // The name such a splice goes by, which the manager shares it under.
    static std::string NameOf(iAESampleDataSupplier* first, iAESampleDataSupplier* second);

    const std::string& GetName() override { return fName; }
    bool IsMono() override { return fFirst->IsMono() && fSecond->IsMono(); }
    int GetFrameCount() override;
    float GetSampleRate() override { return fFirst->GetSampleRate(); }
    int Align(int position) override;
    bool IsInMemory(int start, int count) override;
    void RequestLoad(eAELoadPriority priority, int start, int count) override;
    // At the splice the second source is read from its aligned position and the lead before the entry dropped;
    // it is asked for at least one frame past the lead, so that every read there delivers a frame.
    int ReadStereo(int start, int count, float* left, float* right) override;
    float GetApproxRMS(int position) override;
    int GetLoudestPosition() override;
    void AddUsage(int delta) override
    {
        fFirst->AddUsage(delta);
        fSecond->AddUsage(delta);
    }
    int ExecuteLoadJob(const cAELoadJob& job, int) override { return job.fClusterCount; }
    void Unload(int) override {}

private:
    // The position in the second source of a position at or after the splice.
    int inSecond(int position) const;

    std::string fName;
    iAESampleDataSupplier* fFirst;
    int fSplice;
    iAESampleDataSupplier* fSecond;
    int fEntry;
};
