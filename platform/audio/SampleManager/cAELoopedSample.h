#pragma once
// Repeats a region of a source for ever (a loop of a stack file): positions at or past the loop's end fold back
// into it, and a read never crosses the end, so the players read the loop again from its start. It owns not its
// source and has no state of its own. Past the end, positions align within their own repetition, so a player's
// window moves on at the loop's end whatever block size the source reads in.

#include "dravel/globals/api/iAESampleManager.h"

#include <string>

class cAELoopedSample : public iAESampleDataSupplier
{
public:
    // A loop that is empty or reversed (end <= start) repeats nothing: the source plays on as it is.
    cAELoopedSample(iAESampleDataSupplier* source, int loopStart, int loopEnd);
    // The name such a loop goes by, which the manager shares it under.
    static std::string NameOf(iAESampleDataSupplier* source, int loopStart, int loopEnd);

    static constexpr int kEndlessFrameCount = 0x20000000;

    const std::string& GetName() override { return fName; }
    bool IsMono() override { return fSource->IsMono(); }
    int GetFrameCount() override { return kEndlessFrameCount; }
    float GetSampleRate() override { return fSource->GetSampleRate(); }
    int Align(int position) override;
    bool IsInMemory(int start, int count) override;
    void RequestLoad(eAELoadPriority priority, int start, int count) override;
    int ReadStereo(int start, int count, float* left, float* right) override;
    float GetApproxRMS(int position) override;
    int GetLoudestPosition() override { return fSource->GetLoudestPosition(); }
    void AddUsage(int delta) override { fSource->AddUsage(delta); }
    int ExecuteLoadJob(const cAELoadJob& job, int) override { return job.fClusterCount; }
    void Unload(int) override {}

private:
    // The position inside the loop (the remainder of truncating division).
    int fold(int position) const;
    void foldRange(int& start, int& count) const;
    bool looping() const { return fLength > 0; }

    std::string fName;
    iAESampleDataSupplier* fSource;
    int fStart;
    int fEnd;
    int fLength;
};
