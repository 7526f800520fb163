// The delay and gain blocks in a graph rendered as the engine renders it (BlockRig), at both engine rates: long runs
// with parameter changes and a tail into silence make no allocation, no lock and no non-finite, subnormal or
// invalid-operation output.

#include "tests/support/audio_engine/BlockRig.h"

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cBlockRig;

std::vector<float> sine(int batch)
{
    std::vector<float> samples(2 * Block::kFramesPerBatch);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.03f * static_cast<float>(batch * Block::kFramesPerBatch) +
                                     0.03f * static_cast<float>(i % Block::kFramesPerBatch));
    return samples;
}

class DelayGainRig : public ::testing::TestWithParam<float>
{
protected:
    // 2 s of input with a change of values every 100 batches, then silence until the output is silent.
    void play(const std::function<void(int)>& change)
    {
        const int batches = static_cast<int>(2 * GetParam()) / Block::kFramesPerBatch;
        for (int b = 0; b < batches; ++b) {
            if (b % 100 == 0)
                change(b / 100);
            fRig.runner.feed(sine(b));
            fRig.run();
        }
        fRig.runner.feedSilence();
        int silentAfter = 0;
        while (fRig.run().fGain != 0.0f && silentAfter < 100000)
            ++silentAfter;
        EXPECT_LT(silentAfter, 100000);
        EXPECT_EQ(fRig.allocations(), 0);
        EXPECT_EQ(fRig.mutexLocks(), 0);
        EXPECT_EQ(fRig.nonFiniteBatches(), 0);
        EXPECT_EQ(fRig.subnormalBatches(), 0);
        EXPECT_EQ(fRig.invalidBatches(), 0);
    }

    cBlockRig fRig;
};

TEST_P(DelayGainRig, DelayWithFiltersAndATailIntoSilence)
{
    fRig.make("cDelay", "", 2, GetParam());
    fRig.setParam("Enable", 1.0f);
    fRig.setParam("Filter_Hi", 0.6f);
    fRig.setParam("Filter_Lo", 0.2f);
    fRig.setParam("Time", 0.1f);
    const float levels[] = {0.9f, 0.3f, 0.0f, 0.67f};
    play([&](int step) { fRig.setParam("Level", levels[step % 4]); });
}

TEST_P(DelayGainRig, GainWithChangingValues)
{
    fRig.make("cGain", "Rig_Vol*!Rig_Mute", 2, GetParam(), "Gain_");
    // Muted, ramps, a product of 0 with live input (driven), unmuted again.
    const float vols[] = {0.8f, 0.5f, 0.0f, 1.0f, 0.25f};
    play([&](int step) {
        fRig.set("Rig_Vol", vols[step % 5]);
        fRig.set("Rig_Mute", step % 3 == 1 ? 1.0f : 0.0f);
    });
}

INSTANTIATE_TEST_SUITE_P(EngineRates, DelayGainRig, ::testing::Values(44100.0f, 48000.0f));

} // namespace
