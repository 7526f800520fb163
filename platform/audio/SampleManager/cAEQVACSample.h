#pragma once
// A qvac sample streamed cluster by cluster: closed (no decoder) until the loader thread executes its first load
// job, open while anyone holds a usage, and closed again on the loader thread when the last usage is given back
// and no newer use came. The usage count is the only thing readers change; the decoder pointer is written only by
// the loader thread (opening, or deleting under the negative usage sentinel) and published with release, so a
// reader that saw IsInMemory true while holding a usage sees a whole decoder that stays until it lets go.

#include "dravel/globals/api/iAESampleManager.h"
#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/audio/SampleManager/LoadSample.h"

#include <atomic>
#include <cstdint>
#include <string>

class cAEQVACSample : public iAESampleDataSupplier
{
public:
    cAEQVACSample(iAESampleManager* manager, const cAESampleSpec& spec);
    ~cAEQVACSample() override;
    cAEQVACSample(const cAEQVACSample&) = delete;
    cAEQVACSample& operator=(const cAEQVACSample&) = delete;

    // The decoder's values; without a decoder (closed) 0 and false.
    const std::string& GetName() override { return fName; }
    bool IsMono() override;
    int GetFrameCount() override;
    float GetSampleRate() override;
    int Align(int position) override;
    bool IsInMemory(int start, int count) override;
    void RequestLoad(eAELoadPriority priority, int start, int count) override;
    int ReadStereo(int start, int count, float* left, float* right) override;
    float GetApproxRMS(int position) override;
    int GetLoudestPosition() override;
    void AddUsage(int delta) override;
    int ExecuteLoadJob(const cAELoadJob& job, int progress) override;
    void Unload(int generation) override;
    int GetBlockSize() const { return kQVACFramesPerBlock; }

private:
    cQVACSample* decoder() const { return fDecoder.load(std::memory_order_acquire); }
    int usage();
    // Fills the rest of a read with silence after a failed check or load.
    int readFailed(int start, int count, float* left, float* right);

    iAESampleManager* fManager;
    std::string fName;
    cZVResourceFileSpec fFile;
    cZVResourceFileSpec fPreloadFile;
    int64_t fFileKey;
    int64_t fPreloadKey;
    // Holders; changed only through VemiThreads::AtomicInt. Negative only while Unload deletes the decoder.
    int fUsage = 0;
    // Owned; written by the loader thread only.
    std::atomic<cQVACSample*> fDecoder{nullptr};
    // The generation of the last unload request, stored by the manager from the releasing thread and read by the
    // loader thread: changed and read only through VemiThreads::AtomicInt.
    int fUnloadGeneration = 0;
};
