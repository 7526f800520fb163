#pragma once
// What the tests of the modulation blocks (tremolo, chorus, phaser) share: a running stereo sine fed batch by
// batch, and the comparison of a block's output with its double model over many batches.

#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "tests/support/audio_engine/BlockRig.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {

// Channel 0 (a sine) then channel 1 (a cosine) of one batch at amplitude 0.5; `batch` keeps it running.
inline std::vector<float> sineBatch(float hz, int batch, float sampleRate = 44100.0f)
{
    constexpr int kFrames = Block::kFramesPerBatch;
    std::vector<float> samples(kFrames * 2);
    for (int i = 0; i < kFrames; ++i) {
        const double phase = 2.0 * M_PI * hz * (batch * kFrames + i) / sampleRate;
        samples[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
        samples[static_cast<size_t>(kFrames + i)] = static_cast<float>(0.5 * std::cos(phase));
    }
    return samples;
}

// A block's output against its double model, batch after batch: the largest difference and the model's peak.
struct cModelFollower
{
    double fPeak = 0.0;
    double fWorst = 0.0;

    // The model's copy of one batch of the feed (channel rows of 64 frames).
    static std::vector<std::vector<double>> rows(const std::vector<float>& input, int channels)
    {
        std::vector<std::vector<double>> audio(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            audio[static_cast<size_t>(c)].assign(input.begin() + c * Block::kFramesPerBatch,
                                                 input.begin() + (c + 1) * Block::kFramesPerBatch);
        return audio;
    }

    // One batch of a stereo input through the model (process(rows, params)) and through the rig's block.
    template <typename tModel, typename tParams>
    void step(cBlockRig& rig, tModel& model, const tParams& params, const std::vector<float>& input)
    {
        std::vector<std::vector<double>> expected = rows(input, 2);
        model.process(expected, params);
        rig.runner.feed(input);
        compare(expected, rig.run());
    }

    // Every sample within `relative` of the model's peak, which a signal fills (over 0.3).
    void expectWithin(double relative) const
    {
        EXPECT_GT(fPeak, 0.3);
        EXPECT_LE(fWorst, relative * fPeak);
    }

    void compare(const std::vector<std::vector<double>>& expected, const Block::cAudioBatchBuffer& out)
    {
        for (size_t c = 0; c < expected.size(); ++c)
            for (int i = 0; i < Block::kFramesPerBatch; ++i) {
                const double want = expected[c][static_cast<size_t>(i)];
                fPeak = std::max(fPeak, std::fabs(want));
                fWorst = std::max(fWorst, std::fabs(out.fChannels[c][i] - want));
            }
    }
};

} // namespace DravelTest
