#pragma once
// What a drum sampler slot's parameters talk to, as doubles: framework globals whose kit pieces are recording
// multisamples (counting their lookups), and an engine that counts its callbacks. Header-only, for the slot
// parameter tests, their fuzz target and their benchmark.

#include "platform/audio/KDSampler/cAEKPSlotParams.h"
#include "tests/support/KeymapBuilder.h"
#include "tests/support/SamplerDoubles.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace DravelTest {

class cKitPieceGlobals : public cStrokeTypeGlobals
{
public:
    cRecordingMultiSample& addKitPiece(int kitPiece, int strokeType)
    {
        auto& sample = fKitPieces[{kitPiece, strokeType}];
        sample = std::make_shared<cRecordingMultiSample>();
        return *sample;
    }
    std::shared_ptr<iMultiSample> getKitPieceInfo(int kitPiece, int strokeType) override
    {
        fLookups.fetch_add(1);
        const auto found = fKitPieces.find({kitPiece, strokeType});
        return found == fKitPieces.end() ? nullptr : found->second;
    }

    std::map<std::pair<int, int>, std::shared_ptr<cRecordingMultiSample>> fKitPieces;
    std::atomic<int> fLookups{0};
};

class cCountingSlotOwner : public Block::iOwnerCallbacks
{
public:
    void UpdateSoloState() override { fSoloUpdates.fetch_add(1); }
    int GetFilterEnvUpdateRate() override { return fFilterEnvUpdateRate; }
    void sampleSetChanged() override { fSampleSetChanges.fetch_add(1); }

    int fFilterEnvUpdateRate = 2;
    std::atomic<int> fSoloUpdates{0};
    std::atomic<int> fSampleSetChanges{0};
};

} // namespace DravelTest
