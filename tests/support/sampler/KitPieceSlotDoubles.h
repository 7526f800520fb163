#pragma once
// What a drum sampler slot's parameters talk to, as doubles: framework globals whose kit pieces are recording
// multisamples (counting their lookups), a multisample that plays, and an engine that counts its callbacks.
// Header-only, for the slot parameter tests, their fuzz target and their benchmark.

#include "platform/audio/KDSampler/cAEKPSlotParams.h"
#include "tests/support/KeymapBuilder.h"
#include "tests/support/MemorySampleSupplier.h"
#include "tests/support/SamplerDoubles.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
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

    // The engine's GUI tick asks; none unless a test gives one.
    std::shared_ptr<iAESampleManager> getSampleManager() override { return fSampleManager; }

    std::map<std::pair<int, int>, std::shared_ptr<cRecordingMultiSample>> fKitPieces;
    std::atomic<int> fLookups{0};
    std::shared_ptr<iAESampleManager> fSampleManager;
};

// Every pick, whatever the trigger style, gives its one layer over a rising ramp in memory (so that two renders of
// one batch would differ).
class cPlayingMultiSample : public cRecordingMultiSample
{
public:
    explicit cPlayingMultiSample(int frames = 40000)
    {
        std::vector<float> ramp(static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.5f * static_cast<float>(i % 4000) / 4000.0f + 0.01f;
        fSource = std::make_unique<cMemorySampleSupplier>(ramp, std::vector<float>{}, 44100.0f);
        cAEStackLayerAlt alternative;
        alternative.fChannels[0] = fSource.get();
        fLoudest.fAlternatives.push_back(alternative);
    }
    bool GetAltByNormalized(float, iSampleDataLayer*& layer, float* layerTopDb, float*) override
    {
        layer = &fLoudest;
        if (layerTopDb != nullptr)
            *layerTopDb = 0.0f;
        return true;
    }
    bool GetAltByVelocity(int, bool, float& gain, iSampleDataLayer*& layer) override
    {
        gain = 1.0f;
        layer = &fLoudest;
        return true;
    }
    bool GetAltByVelocity2(int, int, bool, float, float& gain, iSampleDataLayer*& layer) override
    {
        gain = 1.0f;
        layer = &fLoudest;
        return true;
    }

    std::unique_ptr<cMemorySampleSupplier> fSource;
};

// A kick on note 36 (stroke "H") into mixer channel "K", a snare on 38 ("S") into "S", each with its overheads in
// its own channel; port "Both" (1000) carries K and S, "Kick" (1001) K alone, "Snare" (1002) S alone.
inline std::string twoDrumKeymap()
{
    return cKeymapBuilder()
        .port("Both", {"K", "S"})
        .port("Kick", {"K"})
        .port("Snare", {"S"})
        .pair("OH")
        .slot("Kick", "Drums", {"K", "K", "K"})
        .slot("Snare", "Drums", {"S", "S", "S"})
        .key({"36", "Kick", "H"})
        .key({"38", "Snare", "S"})
        .text();
}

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
