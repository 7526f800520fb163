#pragma once
// A streamable sample source over floats in memory, for the resampling reader's tests and fuzz target and the
// noise blocks' fake materials. Its header values (frame count, rate) are set apart from the data, so that a test
// can make them lie as a damaged download would; reads stay within the data whatever the header says. It counts
// usages, load requests (keeping the last one's values) and in-memory tests. Used on one thread.

#include "dravel/globals/api/iAESampleManager.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

class cMemorySampleSupplier : public iAESampleDataSupplier
{
public:
    cMemorySampleSupplier(std::vector<float> left, std::vector<float> right, float sampleRate)
        : fLeft(std::move(left)), fRight(std::move(right)), fSampleRate(sampleRate),
          fFrameCount(static_cast<int>(fLeft.size()))
    {
        fRight.resize(fLeft.size());
    }

    const std::string& GetName() override { return fName; }
    bool IsMono() override { return fLeft == fRight; }
    int GetFrameCount() override { return fFrameCount; }
    float GetSampleRate() override { return fSampleRate; }
    int Align(int position) override { return position; }
    bool IsInMemory(int start, int count) override
    {
        ++fInMemoryTests;
        return fInMemory && static_cast<int64_t>(start) + count <= fInMemoryFrames;
    }
    void RequestLoad(eAELoadPriority priority, int start, int count) override
    {
        ++fLoadRequests;
        fLastRequest = {priority, start, count};
    }
    int ReadStereo(int firstFrame, int frameCount, float* left, float* right) override
    {
        ++fReads;
        for (int i = 0; i < frameCount; ++i) {
            const int64_t at = static_cast<int64_t>(firstFrame) + i;
            const bool inside = at >= 0 && at < static_cast<int64_t>(fLeft.size());
            left[i] = inside ? fLeft[static_cast<size_t>(at)] : 0.0f;
            right[i] = inside ? fRight[static_cast<size_t>(at)] : 0.0f;
        }
        return fDelivers ? std::clamp(frameCount - fShortBy, 0, frameCount) : 0;
    }
    float GetApproxRMS(int) override { return 1.0f; }
    int GetLoudestPosition() override { return 0; }
    void AddUsage(int change) override { fUsage += change; }
    int ExecuteLoadJob(const cAELoadJob& job, int) override { return job.fClusterCount; }
    void Unload(int) override {}

    std::vector<float> fLeft;
    std::vector<float> fRight;
    std::string fName = "memory";
    float fSampleRate;
    int fFrameCount;
    bool fInMemory = true;
    // Frames from the start that are in memory, as a source loaded only so far.
    int64_t fInMemoryFrames = INT64_MAX;
    // False: every read delivers nothing, as an exhausted source.
    bool fDelivers = true;
    // Each read reports this many frames fewer than asked (none below 0), as a source running short.
    int fShortBy = 0;
    int fUsage = 0;
    int fLoadRequests = 0;
    struct cRequest
    {
        eAELoadPriority fPriority = kAELoadPlaying;
        int fStart = 0;
        int fCount = 0;
        bool operator==(const cRequest&) const = default;
    } fLastRequest;
    int fInMemoryTests = 0;
    int fReads = 0;
};

} // namespace DravelTest
