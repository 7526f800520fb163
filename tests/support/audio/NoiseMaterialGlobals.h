#pragma once
// Framework globals that hold nothing but noise materials: test multisamples whose loudest layer reads an
// in-memory source, stored under kit piece 990101 as the kit-piece scan stores them. Every resource operation
// throws. Header-only, for the effect-parameter fuzz target and the noise benchmark, which are built without the
// tests; the globals must outlive the blocks made with them.

#include "tests/support/MemorySampleSupplier.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace DravelTest {

// Noise-like frames in -0.5 .. 0.5 from a fixed seed.
inline std::vector<float> noiseFrames(int frames, uint32_t seed)
{
    std::vector<float> out(static_cast<size_t>(frames > 0 ? frames : 0));
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

class cNoiseMaterialGlobals : public cUnusedResourceGlobals
{
public:
    // Material k: frames of noise at rate; with no alternative the material gives no sample.
    cRecordingMultiSample& addMaterial(int k, int frames, float rate, bool withAlternative = true,
                                       float levelFactor = 1.0f)
    {
        auto sample = std::make_shared<cRecordingMultiSample>();
        if (withAlternative) {
            fSources.push_back(
                std::make_unique<cMemorySampleSupplier>(noiseFrames(frames, 7u + static_cast<uint32_t>(k)),
                                                        noiseFrames(frames, 99u + static_cast<uint32_t>(k)), rate));
            sample->fLoudest.fAlternatives.push_back({fSources.back().get()});
        }
        sample->fChannelGains[0] = levelFactor;
        fSamples[k] = sample;
        return *sample;
    }

    std::shared_ptr<iMultiSample> getKitPieceInfo(int kitPiece, int strokeType) override
    {
        const auto found = kitPiece == 990101 ? fSamples.find(strokeType) : fSamples.end();
        return found == fSamples.end() ? nullptr : found->second;
    }

    std::vector<std::unique_ptr<cMemorySampleSupplier>> fSources;
    std::map<int, std::shared_ptr<cRecordingMultiSample>> fSamples;
};

} // namespace DravelTest
