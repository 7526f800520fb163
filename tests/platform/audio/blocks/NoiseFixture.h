#pragma once
// The noise blocks on the block rig with fake noise materials: each material is a test multisample whose loudest
// layer reads an in-memory source, stored in the rig's globals under kit piece 990101 before the block is made.

#include "tests/support/MemorySampleSupplier.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/audio_engine/BlockRig.h"

#include <cmath>
#include <memory>
#include <vector>

namespace DravelTest {

inline std::vector<float> sine(int frames, float hz, float amplitude = 1.0f, float sampleRate = 44100.0f)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / sampleRate));
    return out;
}

struct cNoiseFixture
{
    // Stores material k over left and right (right: left when empty) with the level factor.
    cRecordingMultiSample& addMaterial(int k, std::vector<float> left, std::vector<float> right = {},
                                       float levelFactor = 1.0f)
    {
        if (right.empty())
            right = left;
        sources.push_back(std::make_unique<cMemorySampleSupplier>(std::move(left), std::move(right), 44100.0f));
        auto sample = std::make_shared<cRecordingMultiSample>();
        sample->fLoudest.fAlternatives.push_back({sources.back().get()});
        sample->fChannelGains[0] = levelFactor;
        rig.engine.globals->fKitPieces[{990101, k}] = sample;
        return *sample;
    }

    // One batch of input (every channel the same) and the output it gave, gain baked in.
    std::vector<float> run(const std::vector<float>& input, float gain = 1.0f, int channel = 0)
    {
        rig.runner.feed(input, gain);
        const Block::cAudioBatchBuffer& out = rig.run();
        std::vector<float> heard(Block::kFramesPerBatch, 0.0f);
        if (out.fGain != 0.0f)
            for (int i = 0; i < Block::kFramesPerBatch; ++i)
                heard[static_cast<size_t>(i)] = out.fChannels[channel][i] * out.fGain;
        lastGain = out.fGain;
        return heard;
    }

    // Declared before the rig, so that the blocks let go of the sources before the sources go.
    std::vector<std::unique_ptr<cMemorySampleSupplier>> sources;
    cBlockRig rig;
    float lastGain = 0.0f;
};

inline double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

} // namespace DravelTest
