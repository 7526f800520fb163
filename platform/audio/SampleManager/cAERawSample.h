#pragma once
// A sample held completely in memory as 32-bit floats, read from a WAV file when the scan registers it; a mono
// file shares one vector between both channels. Never changes after loading, so any thread may read it.

#include "dravel/globals/api/iAESampleManager.h"
#include "platform/audio/KDShared/WAVReader.h"

#include <memory>
#include <string>
#include <vector>

class cAERawSample : public iAESampleDataSupplier
{
public:
    using pChannel = std::shared_ptr<std::vector<float>>;

    // Right is the left vector itself for a mono sample.
    cAERawSample(float sampleRate, pChannel left, pChannel right);

    // A new supplier with every frame of the reader; xZVException "More than two channels in wav file" for a
    // channel count other than 1 or 2, and the reader's errors.
    static cAERawSample* LoadWithAudioReader(VemiAudioFiles::AudioReader& reader);

    const std::string& GetName() override { return fName; }
    bool IsMono() override { return fLeft == fRight; }
    int GetFrameCount() override { return static_cast<int>(fLeft->size()); }
    float GetSampleRate() override { return fSampleRate; }
    int Align(int position) override { return position; }
    bool IsInMemory(int, int) override { return true; }
    void RequestLoad(eAELoadPriority, int, int) override {}
    int ReadStereo(int start, int count, float* left, float* right) override;
    float GetApproxRMS(int) override { return 1.0f; }
    int GetLoudestPosition() override { return 0; }
    void AddUsage(int) override {}
    int ExecuteLoadJob(const cAELoadJob& job, int) override { return job.fClusterCount; }
    void Unload(int) override {}
    int GetBlockSize() const { return 1; }

private:
    float fSampleRate;
    pChannel fLeft;
    pChannel fRight;
    // The class name and the address: unique while the supplier exists.
    std::string fName;
};
