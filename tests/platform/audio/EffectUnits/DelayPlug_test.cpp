// The delay unit: sample counts of times, impulses through the line, the glide against a double-precision model of
// its read positions, silence after sound, and hostile times that must never read past the line.

#include "platform/audio/EffectUnits/cAEDelayPlug.h"
#include "tests/platform/audio/EffectUnits/UnitSignals.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using UnitSignals::cBlock;

// At this rate one millisecond is 44.1 frames, so 100 ms make 4410 and 500 ms make 22050.
constexpr float kDelayRate = 44100.0f;
constexpr int kDelayBlock = 64;

// Times are in milliseconds and fRoundTo is in frames. The first three fields go to parameters 0,
// 1 and 2 in makeDelay, while fStereo goes to ResetAudio.
struct cDelaySettings
{
    float fTime = 100.0f;
    float fMaxTime = 500.0f;
    float fRoundTo = 0.0f;
    bool fStereo = false;
};

std::unique_ptr<cAEDelayPlug> makeDelay(const cDelaySettings& s)
{
    auto unit = std::make_unique<cAEDelayPlug>();
    // The parameters go in before ResetAudio so that the unit starts at its delay. Tests that send
    // an impulse in the first block count on there being no glide from another time.
    unit->SetParam(0, s.fTime);
    unit->SetParam(1, s.fMaxTime);
    unit->SetParam(2, s.fRoundTo);
    unit->ResetAudio(kDelayRate, kDelayBlock, s.fStereo);
    return unit;
}

// Runs blocks of zeros (flagged as sound) with one impulse at frame `at` (1 left, 2 right) through unit and returns
// the frame at which each channel's impulse comes out (-1: not within `frames`, -2: more than one nonzero sample).
std::pair<int, int> impulseDelay(cAEDelayPlug& unit, bool stereo, int frames, int at = 10)
{
    std::pair<int, int> found{-1, -1};
    cBlock l, r;
    for (int start = 0; start < frames; start += kDelayBlock) {
        l.fill(0.0f);
        r.fill(0.0f);
        // True for just one block of the run; with the default `at` of 10 that is the first.
        if (at >= start && at < start + kDelayBlock) {
            l.fSamples[at - start] = 1.0f;
            r.fSamples[at - start] = 2.0f;
        }
        bool silent = false;
        // In mono the left buffer is passed for both channels, so r stays out of the unit and
        // found.second stays -1.
        unit.Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
        for (int j = 0; j < kDelayBlock; ++j) {
            if (l.fSamples[j] != 0.0f)
                found.first = found.first == -1 && l.fSamples[j] == 1.0f ? start + j - at : -2;
            if (stereo && r.fSamples[j] != 0.0f)
                found.second = found.second == -1 && r.fSamples[j] == 2.0f ? start + j - at : -2;
        }
    }
    return found;
}

TEST(DelayPlug, SampleCountsOfTimes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float fMs;
        // Zero means no rounding. Otherwise the count goes up to the next multiple: 999 ms is
        // 44055.9 frames, rounded to 44056, which is 688.4 blocks of 64 and so becomes 689 * 64 =
        // 44096. A count of zero stays zero.
        int fRoundTo;
        float fRate;
        // Times are held to 0 to 10000 ms before they are converted, so 1e9 ms gives 441000 frames
        // at 44100 Hz, and a negative time or NaN gives 0.
        int fSamples;
    } cases[] = {
        {100.0f, 0, 44100.0f, 4410},
        {100.0f, 64, 44100.0f, 4416},
        {0.0f, 0, 44100.0f, 0},
        {0.0f, 64, 44100.0f, 0},
        {-5.0f, 0, 44100.0f, 0},
        {-5.0f, 64, 44100.0f, 0},
        {999.0f, 0, 44100.0f, 44056},
        {999.0f, 64, 44100.0f, 44096},
        {1000.0f, 0, 44100.0f, 44100},
        {1000.0f, 64, 44100.0f, 44160},
        {2000.0f, 64, 44100.0f, 88256},
        {10000.0f, 0, 44100.0f, 441000},
        {1e9f, 0, 44100.0f, 441000},
        {1e9f, 64, 44100.0f, 441024},
        {nan, 64, 44100.0f, 0},
        {0.01f, 0, 44100.0f, 0},
        {0.02f, 0, 44100.0f, 1},
        {0.02f, 10000, 44100.0f, 10000},
        {10000.0f, 10000, 384000.0f, 3840000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cAEDelayPlug::sampleCount(c.fMs, c.fRate, c.fRoundTo), c.fSamples)
            << c.fMs << " ms, roundTo " << c.fRoundTo;
}

TEST(DelayPlug, ImpulsesComeOutAfterTheDelay)
{
    const struct
    {
        cDelaySettings fSettings;
        // The expected delay after all limits: 800 ms with a maximum of 200 ms is cut to 8820
        // frames, and a negative roundTo leaves 4410 unrounded.
        int fFrames;
    } cases[] = {
        {{100.0f, 500.0f, 0.0f, false}, 4410},
        {{100.0f, 500.0f, 64.0f, true}, 4416},
        {{1000.0f, 2000.0f, 64.0f, false}, 44160},
        {{2000.0f, 2000.0f, 64.0f, true}, 88256},
        {{800.0f, 200.0f, 0.0f, true}, 8820},
        {{-5.0f, 500.0f, 64.0f, false}, 0},
        {{0.0f, 0.0f, 0.0f, true}, 0},
        {{100.0f, 500.0f, -64.0f, false}, 4410},
        {{1e9f, 1e9f, 0.0f, false}, 441000},
    };
    for (const auto& c : cases) {
        const cDelaySettings& s = c.fSettings;
        SCOPED_TRACE(testing::Message() << s.fTime << " / " << s.fMaxTime << " ms, roundTo " << s.fRoundTo
                                        << (s.fStereo ? " stereo" : " mono"));
        auto unit = makeDelay(s);
        // Exact comparison is fine because floats hold every whole number up to 2^24 and the
        // largest count here is 441000.
        EXPECT_EQ(unit->target(), float(c.fFrames));
        // The four extra blocks leave room for the impulse's own offset of 10 frames and for a
        // stray second sample after it, which would turn the result into -2.
        const auto found = impulseDelay(*unit, s.fStereo, c.fFrames + 4 * kDelayBlock);
        EXPECT_EQ(found.first, c.fFrames);
        if (s.fStereo) {
            EXPECT_EQ(found.second, c.fFrames);
        }
    }
}

TEST(DelayPlug, TimeZeroPassesTheInput)
{
    for (bool stereo : {false, true}) {
        auto unit = makeDelay({0.0f, 500.0f, 0.0f, stereo});
        std::mt19937 rng(1);
        for (int k = 0; k < 20; ++k) {
            cBlock l, r;
            UnitSignals::noise(rng, l, kDelayBlock);
            UnitSignals::noise(rng, r, kDelayBlock);
            // Process overwrites its buffers, so the input has to be copied before the call. The
            // comparison below is exact: a delay of zero may not alter a single sample.
            const cBlock lIn = l, rIn = r;
            bool silent = false;
            unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
            ASSERT_EQ(l.fSamples, lIn.fSamples);
            ASSERT_EQ(r.fSamples, rIn.fSamples);
        }
    }
}

// 100 ms to 200 ms: the delay glides by a 5 Hz one-pole per block, and within each block every frame reads where
// the straight line from the block's old to its new delay puts it (a ramp input shows the position read).
TEST(DelayPlug, GlideSlidesTheReadPositionWithinEachBlock)
{
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        auto unit = makeDelay({100.0f, 500.0f, 0.0f, stereo});
        // The share of the remaining distance covered in one block: 1 - exp(-0.0456), about
        // 0.0446. From 4410 towards 8820 the first block therefore moves the delay by about 196.5
        // frames, to 4606.5.
        const double coefficient = 1.0 - std::exp(-2.0 * M_PI * 5.0 * kDelayBlock / kDelayRate);
        EXPECT_NEAR(coefficient, 0.0446, 1e-4);
        int t = 0;
        const auto ramp = [&](cBlock& l, cBlock& r) {
            for (int j = 0; j < kDelayBlock; ++j) {
                // Each sample's value is its own frame number, so an output value names the frame
                // that was read. The right channel carries the negative, which would expose
                // swapped or mixed channels.
                l.fSamples[j] = float(t + j);
                r.fSamples[j] = -float(t + j);
            }
        };
        cBlock l, r;
        // 150 blocks are 9600 frames, more than the 8820 of the later target, so every read during
        // the glide lands on ramp samples and not on the line's initial zeros.
        for (int k = 0; k < 150; ++k, t += kDelayBlock) {
            ramp(l, r);
            bool silent = false;
            unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
        }
        unit->SetParam(0, 200.0f);
        EXPECT_EQ(unit->target(), 8820.0f);
        double current = 4410.0;
        int off = 0, sliding = 0;
        for (int k = 0; k < 100; ++k, t += kDelayBlock) {
            const double old = current;
            // The model takes its step before the block is judged, since the unit slides from old
            // to current within that same block.
            current += (8820.0 - old) * coefficient;
            ramp(l, r);
            bool silent = false;
            unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
            EXPECT_NEAR(unit->current(), current, 1e-3 * current);
            // With a steady delay the output climbs by one per frame and first minus last is -63.
            // Any other difference means that the read position slid against the input, and the
            // sum counts such blocks.
            sliding += l.fSamples[0] - l.fSamples[kDelayBlock - 1] != -float(kDelayBlock - 1);
            for (int j = 0; j < kDelayBlock; ++j) {
                // Frame j reads at j/64 of the way from old to current, with the delay cut to
                // whole frames. The last frame stops at 63/64, so the next block starts exactly at
                // the new delay.
                const double expected = t + j - std::floor((current - old) * j / kDelayBlock + old);
                // Single against double precision may round a boundary frame the other way.
                off += std::abs(l.fSamples[j] - expected) > 1.0;
                if (stereo)
                    off += r.fSamples[j] != -l.fSamples[j];
            }
        }
        EXPECT_EQ(off, 0);
        // The distance left shrinks by about 4.5 percent a block and is still some 46 frames after
        // 100 blocks, so nearly every block must show sliding.
        EXPECT_GT(sliding, 90);
    }
}

// After a loud block the delayed sound still comes out of silent blocks; once the line holds only zeros for the
// block and the delay, silent blocks are left alone with the flag set.
TEST(DelayPlug, SilenceAfterSoundPlaysTheTailThenStaysUntouched)
{
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        auto unit = makeDelay({10.0f, 500.0f, 0.0f, stereo});
        cBlock l, r;
        std::mt19937 rng(2);
        UnitSignals::noise(rng, l, kDelayBlock);
        UnitSignals::noise(rng, r, kDelayBlock);
        const cBlock loudL = l, loudR = r;
        bool silent = false;
        unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
        std::vector<float> outL, outR;
        int firstQuiet = -1;
        for (int k = 1; k < 20; ++k) {
            // A marker that only an untouched block keeps.
            l.fill(7.0f);
            r.fill(7.0f);
            // The flag tells the unit to take the block as zeros whatever the buffers hold. Were
            // the marker 7 read as input, it would turn up in the tail.
            silent = true;
            unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
            // The flag works both ways: cleared on return, it says that the unit wrote sound into
            // the buffers; still set, it says that they were left as they were.
            if (silent) {
                firstQuiet = firstQuiet == -1 ? k : firstQuiet;
                EXPECT_EQ(l.fSamples[0], 7.0f) << k;
                continue;
            }
            EXPECT_EQ(firstQuiet, -1) << "sound after quiet, block " << k;
            outL.insert(outL.end(), l.fSamples.begin(), l.fSamples.begin() + kDelayBlock);
            outR.insert(outR.end(), r.fSamples.begin(), r.fSamples.begin() + kDelayBlock);
        }
        // 441 frames of delay: the passage at 441 .. 504, and 512 silent frames cover 64 + 441.
        EXPECT_EQ(firstQuiet, 8);
        // Blocks 1 to 7 give 448 frames. Collection starts at frame 64, so the passage sits at
        // indexes 377 to 440 and just fits.
        ASSERT_EQ(outL.size(), 7u * kDelayBlock);
        for (int j = 0; j < kDelayBlock; ++j) {
            EXPECT_EQ(outL[441 - 64 + j], loudL.fSamples[j]);
            if (stereo) {
                EXPECT_EQ(outR[441 - 64 + j], loudR.fSamples[j]);
            }
        }
        // The frame just before the passage must still be zero, which catches a tail that starts
        // early.
        EXPECT_EQ(outL[441 - 65], 0.0f);
    }
}

TEST(DelayPlug, MonoLeavesTheRightBuffer)
{
    auto unit = makeDelay({100.0f, 500.0f, 0.0f, false});
    std::mt19937 rng(4);
    for (int k = 0; k < 200; ++k) {
        // The change of time makes the following blocks glide, so the right buffer is watched on
        // the sliding path as well as the steady one.
        if (k == 50)
            unit->SetParam(0, 300.0f);
        cBlock l, r;
        UnitSignals::noise(rng, l, kDelayBlock);
        r.fill(5.0f);
        bool silent = k % 7 == 6;
        if (silent)
            l.fill(0.0f);
        // Here r really is passed as the right channel. The periods 7 and 11 let the silent flag
        // and the second argument be set alone and also together, first at block 76.
        unit->Process(kDelayBlock, k % 11 == 10, silent, l.data(), r.data());
        ASSERT_TRUE(std::all_of(r.fSamples.begin(), r.fSamples.end(), [](float v) { return v == 5.0f; })) << k;
    }
}

TEST(DelayPlug, SoftResetKeepsTheGlideOnlyWithLegacyReset)
{
    for (bool legacy : {false, true}) {
        auto unit = makeDelay({100.0f, 500.0f, 0.0f, false});
        unit->SetParam(3, legacy ? 1.0f : 0.0f);
        unit->SetParam(0, 200.0f);
        cBlock l;
        // Five blocks take the delay from 4410 to roughly 5309, well short of 8820, so a kept
        // glide and a finished one cannot be confused.
        for (int k = 0; k < 5; ++k) {
            bool silent = false;
            unit->Process(kDelayBlock, false, silent, l.data(), l.data());
        }
        const float gliding = unit->current();
        ASSERT_GT(gliding, 4410.0f);
        ASSERT_LT(gliding, 8820.0f);
        unit->SoftResetAudio();
        EXPECT_EQ(unit->current(), legacy ? gliding : 8820.0f);
        // A silent run as long as the line means that it holds nothing but zeros. The reset
        // empties it in both modes; just the delay is treated differently.
        EXPECT_EQ(unit->line().silentRun(), unit->line().maxLength());
        bool silent = false;
        unit->Process(kDelayBlock, false, silent, l.data(), l.data());
        if (legacy) {
            EXPECT_GT(unit->current(), gliding);
            EXPECT_LT(unit->current(), 8820.0f);
        } else {
            EXPECT_EQ(unit->current(), 8820.0f);
        }
    }
}

// A shorter maxTime in the middle of a long delay: the impulse comes out at the new longest delay, not at a
// position wrapped around the smaller line.
TEST(DelayPlug, ShrinkingTheLineCutsTheDelayItHolds)
{
    auto unit = makeDelay({500.0f, 500.0f, 0.0f, false});
    cBlock l;
    bool silent = false;
    unit->Process(kDelayBlock, false, silent, l.data(), l.data());
    unit->SetParam(1, 50.0f);
    // The cut takes effect inside SetParam, before any further block: 50 ms are 2205 frames, down
    // from 22050.
    EXPECT_EQ(unit->current(), 2205.0f);
    EXPECT_EQ(impulseDelay(*unit, false, 8000).first, 2205);
}

// Any sequence of settings keeps every read inside the line: the delay and a block fit in its length, which fits in
// its ring.
TEST(DelayPlug, HostileSettingsNeverReadPastTheLine)
{
    const float values[] = {-5.0f,    0.0f, 0.5f,   999.0f,   1000.0f,   2000.0f,
                            10000.0f, 1e9f, -1e30f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(),
                            64.0f,    63.7f};
    std::mt19937 rng(6);
    for (bool stereo : {false, true}) {
        auto unit = makeDelay({100.0f, 500.0f, 0.0f, stereo});
        for (int step = 0; step < 400; ++step) {
            // Any of the four parameters may get any value, so times, maximum, rounding and
            // legacyReset change in mixed order while audio keeps running.
            unit->SetParam(int(rng() % 4), values[rng() % std::size(values)]);
            cBlock l, r;
            bool silent = false;
            unit->Process(kDelayBlock, false, silent, l.data(), stereo ? r.data() : l.data());
            const int channels = stereo ? 2 : 1;
            const auto& line = unit->line();
            // The line counts samples, not frames, so stereo needs two per frame. The extra block
            // is there because a whole block is written along with the reads. The 64-bit type
            // keeps the product from overflowing.
            ASSERT_LE((int64_t(unit->current()) + kDelayBlock) * channels, line.maxLength()) << step;
            ASSERT_LE(int64_t(unit->target()) * channels, line.maxLength()) << step;
            ASSERT_GE(line.size(), line.maxLength()) << step;
            ASSERT_TRUE(l.allFinite(kDelayBlock) && r.allFinite(kDelayBlock)) << step;
        }
    }
}

TEST(DelayPlug, ParametersAndLine)
{
    cAEDelayPlug unit;
    const char* names[] = {"time", "maxTime", "roundTo", "legacyReset"};
    // The position of a name in this list is the index that SetParam takes elsewhere in these
    // tests, for example 3 for legacyReset.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(unit.FindParam(names[i]), i);
    EXPECT_EQ(unit.FindParam("Time"), -1);
    // The indexes -1 and 4 lie outside the four parameters and must still answer with the same
    // range.
    for (int i : {-1, 0, 2, 3, 4}) {
        const auto r = UnitSignals::paramRange(unit, i);
        EXPECT_EQ(r.fMinimum, 0.0f);
        EXPECT_EQ(r.fMaximum, 10000.0f);
    }
    const struct
    {
        int fLength;
        // The ring is the smallest power of two that holds the length, but at least 2: 1025 needs
        // 2048. The last row is one second plus one block in stereo, 88328 samples, and needs
        // 131072.
        int fSize;
    } lines[] = {{1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {44164 * 2, 131072}};
    for (const auto& c : lines) {
        cAEDelay line(c.fLength);
        EXPECT_EQ(line.size(), c.fSize) << c.fLength;
        EXPECT_EQ(line.silentRun(), c.fLength);
        // A null source writes zeros. The silent run stops at the line's length however many are
        // written, so it cannot grow without bound.
        line.write(nullptr, 5 * c.fLength);
        EXPECT_EQ(line.silentRun(), c.fLength);
        const float x = 1.0f;
        line.write(&x, 1);
        EXPECT_EQ(line.silentRun(), 0);
        // Reads count back from the write position, so 1 is the newest sample.
        EXPECT_EQ(line.read(1), 1.0f);
        line.write(nullptr, 3);
        EXPECT_EQ(line.silentRun(), std::min(3, c.fLength));
        line.Reset();
        EXPECT_EQ(line.silentRun(), c.fLength);
        // Before the reset, four back was the 1.0 written ahead of three zeros, at least in the
        // longer lines. Reading zero shows that Reset clears the samples and not just the silent
        // count.
        EXPECT_EQ(line.read(4), 0.0f);
    }
}

} // namespace
