#include "platform/audio/EffectUnits/TapeSatPlugIn.h"

#include "tests/platform/audio/EffectUnits/UnitSignals.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using UnitSignals::cBlock;

constexpr int kDrive = 0, kLowStatus = 1, kLowFreq = 2, kHighStatus = 4, kHighFreq = 5;

TEST(TapeSatPlugIn, DerivedValues)
{
    struct cCase
    {
        int fIndex;
        float fValue;
        float (TapeSatPlugIn::*fDerived)() const;
        float fExpected;
    };
    const cCase cases[] = {
        {kDrive, 0.0f, &TapeSatPlugIn::driveGain, 0.5f},        {kDrive, 1.0f, &TapeSatPlugIn::driveGain, 128.0f},
        {kLowFreq, 0.0f, &TapeSatPlugIn::lowCorner, 62.55f},    {kLowFreq, 1.0f, &TapeSatPlugIn::lowCorner, 100.2f},
        {kHighFreq, 0.0f, &TapeSatPlugIn::highCorner, 2500.0f}, {kHighFreq, 1.0f, &TapeSatPlugIn::highCorner, 5000.0f}};
    for (const cCase& c : cases) {
        TapeSatPlugIn unit;
        unit.SetParam(c.fIndex, c.fValue);
        EXPECT_NEAR((unit.*c.fDerived)(), c.fExpected, c.fExpected * 1e-5f) << c.fIndex << " " << c.fValue;
    }
}

// Values are held to 0 .. 1; a NaN keeps the value before it, and later blocks stay numbers.
TEST(TapeSatPlugIn, ParameterValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float cases[][2] = {{1.7f, 1.0f}, {-3.0f, 0.0f}, {inf, 1.0f}, {-inf, 0.0f}, {nan, 0.25f}, {0.6f, 0.6f}};
    for (int index = 0; index < 8; ++index) {
        for (const auto& c : cases) {
            TapeSatPlugIn unit;
            unit.SetParam(index, 0.25f);
            unit.SetParam(index, c[0]);
            EXPECT_EQ(unit.param(index), c[1]) << index << " " << c[0];
            cBlock block;
            block.fill(0.3f);
            bool silent = false;
            unit.Process(64, false, silent, block.data(), block.data());
            EXPECT_TRUE(block.allFinite(64)) << index << " " << c[0];
            EXPECT_TRUE(std::isfinite(unit.GetFeedback(0))) << index << " " << c[0];
        }
    }
}

TEST(TapeSatPlugIn, RatesOutsideTheRangeRunAt44100)
{
    for (const auto& [rate, runs] :
         {std::pair{8000.0f, 44100.0f}, std::pair{19999.0f, 44100.0f}, std::pair{48000.0f, 48000.0f},
          std::pair{200001.0f, 44100.0f}, std::pair{384000.0f, 44100.0f}}) {
        TapeSatPlugIn unit;
        unit.ResetAudio(rate, 64, true);
        EXPECT_FLOAT_EQ(unit.inverseSampleRate(), 1.0f / runs) << rate;
        // Loud noise and empty blocks: output and feedback stay numbers.
        std::mt19937 rng(97);
        for (int b = 0; b < 50; ++b) {
            cBlock left, right;
            UnitSignals::noise(rng, left, 64, 20.0f);
            UnitSignals::noise(rng, right, 64, 20.0f);
            bool silent = false;
            unit.Process(b % 5 == 2 ? 0 : 64, false, silent, left.data(), right.data());
            ASSERT_TRUE(left.allFinite(64) && right.allFinite(64)) << rate << " " << b;
            ASSERT_TRUE(std::isfinite(unit.GetFeedback(0))) << rate << " " << b;
        }
    }
}

// With both paths off the unit is the drive and the clip: v - 0.15 v^3 up to the limits; with them on the lows and
// highs are changed.
TEST(TapeSatPlugIn, PathSwitchesAndClip)
{
    const auto clip = [](double v) {
        return v >= 1.4907119751 ? 0.9938079714775085 : v <= -1.4907119751 ? -0.9938079714775085 : v - 0.15 * v * v * v;
    };
    std::mt19937 rng(96);
    cBlock input;
    UnitSignals::noise(rng, input, 256, 4.0f);
    input.fSamples[0] = 2.0f * 1.4907119751f;
    for (const float status : {0.49f, 0.5f}) {
        TapeSatPlugIn unit;
        unit.SetParam(kLowStatus, status);
        unit.SetParam(kHighStatus, status);
        unit.ResetAudio(44100.0f, 256, false);
        cBlock block = input;
        bool silent = false;
        unit.Process(256, false, silent, block.data(), block.data());
        double largest = 0.0;
        for (int i = 0; i < 256; ++i)
            largest = std::max(largest, std::fabs(block.fSamples[i] - clip(double(input.fSamples[i]) * 0.5)));
        if (status < 0.5f) {
            EXPECT_LT(largest, 1e-6);
            EXPECT_NEAR(block.fSamples[0], 0.9938079714775085, 1e-7);
        } else {
            EXPECT_GT(largest, 1e-2);
        }
    }
}

TEST(TapeSatPlugIn, FeedbackAndReadOnlyIndices)
{
    TapeSatPlugIn unit;
    EXPECT_EQ(unit.FindParam("G.R."), 8);
    EXPECT_EQ(unit.FindParam("drive"), -1);
    EXPECT_EQ(unit.GetFeedback(0), 0.0f);
    unit.ResetAudio(44100.0f, 64, true);
    std::mt19937 rng(95);
    cBlock left, right;
    UnitSignals::noise(rng, left, 64, 3.0f);
    UnitSignals::noise(rng, right, 64, 3.0f);
    const cBlock leftIn = left, rightIn = right;
    bool silent = false;
    unit.Process(64, false, silent, left.data(), right.data());
    EXPECT_LT(unit.GetFeedback(0), -1.0f);
    EXPECT_TRUE(std::isfinite(unit.GetFeedback(0)));
    unit.suspend();
    EXPECT_EQ(unit.GetFeedback(0), 0.0f);
    // Index 8 and those past it change nothing.
    TapeSatPlugIn other;
    for (int index = 8; index <= 20; ++index)
        other.SetParam(index, 0.9f);
    other.ResetAudio(44100.0f, 64, true);
    cBlock otherLeft = leftIn, otherRight = rightIn;
    TapeSatPlugIn plain;
    plain.ResetAudio(44100.0f, 64, true);
    cBlock plainLeft = leftIn, plainRight = rightIn;
    other.Process(64, false, silent, otherLeft.data(), otherRight.data());
    plain.Process(64, false, silent, plainLeft.data(), plainRight.data());
    EXPECT_EQ(otherLeft.fSamples, plainLeft.fSamples);
    EXPECT_EQ(otherRight.fSamples, plainRight.fSamples);
}

// A silent block is left alone even after loud material; a quarter second of silence in and out gives zeros.
TEST(TapeSatPlugIn, Silence)
{
    TapeSatPlugIn unit;
    unit.ResetAudio(48000.0f, 64, false);
    cBlock block;
    block.fill(0.8f);
    bool silent = false;
    unit.Process(64, false, silent, block.data(), block.data());
    block.fill(0.5f);
    silent = true;
    unit.Process(64, false, silent, block.data(), block.data());
    EXPECT_TRUE(silent);
    EXPECT_EQ(block.fSamples[7], 0.5f);
    int nonZeroBlocks = 0;
    for (int b = 0; b < 400; ++b) {
        block.fill(0.0f);
        silent = false;
        unit.Process(64, false, silent, block.data(), block.data());
        if (!block.allZero(64))
            ++nonZeroBlocks;
    }
    // The hold counts from the last audible output frame.
    EXPECT_TRUE(unit.IsSilent());
    EXPECT_GE(nonZeroBlocks, 11025 / 64);
    EXPECT_TRUE(block.allZero(64));
}

} // namespace
