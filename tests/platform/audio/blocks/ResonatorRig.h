#pragma once
// What the tests of the three resonator blocks share: the period of a MIDI note in double, batches of noise, a
// stereo block handed one channel against the mono block of its type, and the end of a long run into silence.

#include "tests/support/audio_engine/BlockRig.h"

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ResonatorTest {

inline double periodOf(double note, double sampleRate)
{
    return sampleRate / (440.0 * std::pow(2.0, (note - 69.0) / 12.0));
}

// Two channels of a batch.
inline std::vector<float> noise(std::mt19937& rng, float amplitude = 0.5f)
{
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> samples(2 * Block::kFramesPerBatch);
    for (float& x : samples)
        x = dist(rng);
    return samples;
}

// type made stereo but fed one channel gives what its mono block gives; setup switches both on.
inline void expectOneChannelWorksAsMono(const std::string& type,
                                        const std::function<void(DravelTest::cBlockRig&)>& setup, int batches)
{
    DravelTest::cBlockRig mono;
    DravelTest::cBlockRig stereo;
    mono.make(type, "mono", 1, 44100.0f);
    stereo.make(type, "", 1, 44100.0f);
    setup(mono);
    setup(stereo);
    std::mt19937 rng(5);
    for (int b = 0; b < batches; ++b) {
        const std::vector<float> in = noise(rng);
        mono.runner.feed(in);
        stereo.runner.feed(in);
        const Block::cAudioBatchBuffer& expected = mono.run();
        const Block::cAudioBatchBuffer& heard = stereo.run();
        ASSERT_EQ(heard.fNumChannels, 1);
        for (int i = 0; i < Block::kFramesPerBatch; ++i)
            ASSERT_EQ(heard.fChannels[0][i] * heard.fGain, expected.fChannels[0][i] * expected.fGain) << b << " " << i;
    }
}

// Silence until the output is silent; then nothing may have allocated, locked or sounded badly.
inline void expectCleanRunIntoSilence(DravelTest::cBlockRig& rig)
{
    rig.runner.feedSilence();
    int silentAfter = 0;
    while (rig.run().fGain != 0.0f && silentAfter < 100000)
        ++silentAfter;
    EXPECT_LT(silentAfter, 100000);
    EXPECT_EQ(rig.allocations(), 0);
    EXPECT_EQ(rig.mutexLocks(), 0);
    EXPECT_EQ(rig.nonFiniteBatches(), 0);
    EXPECT_EQ(rig.subnormalBatches(), 0);
    EXPECT_EQ(rig.invalidBatches(), 0);
}

// One write of a long run: a parameter of the block, or a global value.
struct cWrite
{
    const char* fName;
    float fValue;
    bool fGlobal = false;
};

// 200 batches of noise after each group of writes, check after every batch; then silence until the output is
// silent, and nothing may have allocated, locked or sounded badly.
inline void playChangesIntoSilence(DravelTest::cBlockRig& rig, const std::vector<std::vector<cWrite>>& steps,
                                   const std::function<void()>& check)
{
    std::mt19937 rng(9);
    for (const std::vector<cWrite>& step : steps) {
        for (const cWrite& write : step) {
            if (write.fGlobal)
                rig.set(write.fName, write.fValue);
            else
                rig.setParam(write.fName, write.fValue);
        }
        for (int b = 0; b < 200; ++b) {
            rig.runner.feed(noise(rng));
            rig.run();
            check();
        }
    }
    expectCleanRunIntoSilence(rig);
}

} // namespace ResonatorTest
