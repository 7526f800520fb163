// Reading waveform data from model values and from a sample: the reading rules, and what short descriptors,
// foreign ids and wild floats read as.

#include "dravel/WaveformDrawing/cWaveformData.h"

#include "platform/audio/api/cAudioSample.h"
#include "tests/dravel/WaveformDrawing/WaveformFixture.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace WaveformDrawing;
using WaveformTest::cWaveformStore;

TEST(WaveformStyle, ValuesOutsideTheTableThrowAndNamesAreTheTables)
{
    // The nearest values on either side of the valid 0 .. 10.
    for (const int bad : {-1, 11}) {
        try {
            toWaveformStyle(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "eWaveformStyle: No such style value!");
        }
    }
    EXPECT_EQ(toWaveformStyle(10), eWaveformStyle_overview);
    // Indexed by the style's value, so the order must stay that of the enum.
    const char* names[] = {"mix",
                           "left",
                           "right",
                           "separate",
                           "transient",
                           "gaincurve",
                           "halfwave",
                           "markselection",
                           "twolfos",
                           "twogaincurves",
                           "unkown eWaveformStyle"};
    for (int v = 0; v <= 10; ++v)
        EXPECT_STREQ(waveformStyleToString(eWaveformStyle(v)), names[v]);
}

class cWaveformReading : public ::testing::Test
{
protected:
    // Stores two descriptors and names them in a new spec. The count goes into both headers
    // whatever the number of values, so a test can declare more points than it supplies; the
    // position goes into the first descriptor only. Gain, phase, markers and level mapping keep
    // their defaults until a test sets them.
    cWaveformData::cDataSpec spec(int count, eWaveformStyle style, const std::vector<float>& first,
                                  const std::vector<float>& second, float position = 0)
    {
        cWaveformData::cDataSpec s;
        s.fCount = count;
        s.fStyle = style;
        s.fArrayIds[0] = fStore.addDescriptor(float(count), position, first);
        s.fArrayIds[1] = fStore.addDescriptor(float(count), 0, second);
        return s;
    }
    // Builds the data anew on each call, so a test can change one field of the spec and read again
    // to see that field's effect alone.
    cWaveformData read(const cWaveformData::cDataSpec& s) { return cWaveformData(fStore.store, s); }

    // The ids in a spec refer to this store. GoogleTest makes a new fixture for each test, so no
    // ids carry over from one test to another.
    cWaveformStore fStore;
};

TEST_F(cWaveformReading, DecibelsAndCurveMapTheLevels)
{
    cWaveformData::cDataSpec s = spec(3, eWaveformStyle_mix, {1.0f, 0.001f, 0.0f}, {0.1f, 0.5f, 2.0f});
    // Linear and unmapped: the values as read.
    EXPECT_EQ(read(s).fPeaks, (std::vector<float>{1.0f, 0.001f, 0.0f}));
    s.fUseDecibels = true;
    // The floor maps to 0 and 0 dB to 1: 0.001 is -60 dB and gives 0, 0.1 is -20 dB and gives (-20
    // + 60) / 60. The level 0 has no finite decibel value and must still read as exactly 0.
    s.fDecibelFloor = -60;
    const cWaveformData db = read(s);
    EXPECT_FLOAT_EQ(db.fPeaks[0], 1.0f);
    EXPECT_NEAR(db.fPeaks[1], 0.0f, 1e-6);
    EXPECT_EQ(db.fPeaks[2], 0.0f);
    EXPECT_NEAR(db.fPeaks2[0], 40.0f / 60.0f, 1e-6);             // -20 dB
    EXPECT_NEAR(db.fPeaks2[2], (6.0206f + 60.0f) / 60.0f, 1e-4); // above 0 dB, up to 10 dB
    s.fUseDecibels = false;
    // At the input 0.5 the bias returns its own parameter: 0.5 / ((1 / 0.25 - 2) * 0.5 + 1) =
    // 0.25.
    s.fCurve = 0.25f;
    EXPECT_NEAR(read(s).fPeaks2[1], schlickBias(0.25f, 0.5f), 1e-7);
    EXPECT_NEAR(schlickBias(0.25f, 0.5f), 0.25f, 1e-7);
}

TEST_F(cWaveformReading, GainScalesArraysAndMarkerLevels)
{
    cWaveformData::cDataSpec s = spec(4, eWaveformStyle_mix, {1, 2, 3, 4}, {0.5f, 1, 1.5f, 2});
    s.fGainId = fStore.addFloat(0.5f);
    // The whole part of a marker is its kind and the fraction its level, so the gain may change
    // only the fraction: 3.9 becomes 3 + 0.9 x 0.5 = 3.45.
    s.fArrayIds[2] = fStore.addDescriptor(4, 0, {3.5f, -2.25f, 3.9f, 0});
    cWaveformData data = read(s);
    EXPECT_EQ(data.fPeaks, (std::vector<float>{0.5f, 1, 1.5f, 2}));
    EXPECT_EQ(data.fPeaks2, (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    // Kind 3 keeps level 0.5 x 0.5; a negative value takes |trunc(v)| and trunc(v) + 1 - v (1.25 x 0.5).
    EXPECT_FLOAT_EQ(data.fMarkers[0], 3.25f);
    EXPECT_FLOAT_EQ(data.fMarkers[1], 2.625f);
    EXPECT_FLOAT_EQ(data.fMarkers[2], 3.45f);
    // 0.9 x 3 = 2.7 would carry the marker from kind 3 into kind 5, hence the limit just below 1.
    s.fGainId = fStore.addFloat(3.0f);
    EXPECT_FLOAT_EQ(read(s).fMarkers[2], 3.9999f); // the level stays below the next kind
    // The second array of a transient waveform is not a level.
    s.fStyle = eWaveformStyle_transient;
    // The gain is still 3 here, so the unchanged values show that it is not applied to this array.
    EXPECT_EQ(read(s).fPeaks2, (std::vector<float>{0.5f, 1, 1.5f, 2}));
}

TEST_F(cWaveformReading, LeftReadsOneArrayAndOverviewItsOwnCount)
{
    // The unread second array still gets one zero per point, unlike the overview below, where it
    // stays empty.
    EXPECT_EQ(read(spec(3, eWaveformStyle_left, {1, 2, 3}, {4, 5, 6})).fPeaks2, (std::vector<float>{0, 0, 0}));

    cWaveformData::cDataSpec s = spec(3, eWaveformStyle_overview, {1, 2, 3, 4, 5}, {7, 8, 9}, 2);
    // Three different counts: the spec says 3, this header 4, and five values follow. The four
    // peaks read show that the header's count decides.
    s.fArrayIds[0] = fStore.addDescriptor(4, 2, {1, 2, 3, 4, 5});
    s.fArrayIds[2] = fStore.addDescriptor(3, 0, {1, 1, 1});
    const cWaveformData data = read(s);
    EXPECT_EQ(data.fPeaks, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_TRUE(data.fPeaks2.empty());
    EXPECT_TRUE(data.fMarkers.empty());
    EXPECT_EQ(data.fPosition, 2);
    // Without a phase id the phase reads as 0.5.
    EXPECT_EQ(data.fPhase, 0.5f);
    s.fPhaseId = fStore.addFloat(0.25f);
    EXPECT_EQ(read(s).fPhase, 0.25f);
}

// Descriptors and values are written by scripts and the engine: nothing they hold reads outside the store or
// the arrays.
TEST_F(cWaveformReading, WhatDescriptorsDoNotHoldReadsAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cWaveformData::cDataSpec s;
    s.fCount = 4;
    // Three values for four points, an id far outside the store, a NaN.
    s.fArrayIds[0] = fStore.addIds(
        {-1, fStore.addFloat(4), fStore.addFloat(1), fStore.addFloat(0.5f), 90000000, fStore.addFloat(nan)});
    s.fArrayIds[1] = fStore.addIds({7}); // shorter than its header
    s.fArrayIds[2] = 123456789;          // no object
    s.fGainId = -5;                      // outside the store: gain 0
    const cWaveformData data = read(s);
    ASSERT_EQ(data.fPeaks.size(), 4u);
    EXPECT_EQ(data.fPeaks[0], 0.0f);
    EXPECT_EQ(data.fPeaks[1], 0.0f);
    // The gain of 0 turns the 0.5 of the first point into 0, but NaN times 0 is still NaN, so both
    // results are accepted for this point.
    EXPECT_TRUE(std::isnan(data.fPeaks[2]) || data.fPeaks[2] == 0.0f);
    EXPECT_EQ(data.fPeaks[3], 0.0f);
    EXPECT_EQ(data.fPeaks2, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(data.fMarkers, (std::vector<float>{0, 0, 0, 0}));
    // Without a store the result still has the spec's four points, all zero.
    EXPECT_EQ(cWaveformData(nullptr, s).fPeaks, (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(cWaveformReading, PositionsWrapIntoTheArraysAndCountsStayInRange)
{
    struct cCase
    {
        float position;
        int32_t wrapped;
    };
    // With 4 points, 5 wraps to 1 and -1 to 3, while 3.9 loses its fraction. 1e30 does not fit an
    // int32_t and NaN has no integer value; both must give 0.
    for (const cCase c : {cCase{5, 1}, cCase{-1, 3}, cCase{1e30f, 0}, cCase{std::nanf(""), 0}, cCase{3.9f, 3}}) {
        EXPECT_EQ(read(spec(4, eWaveformStyle_mix, {1, 2, 3, 4}, {}, c.position)).fPosition, c.wrapped) << c.position;
    }
    // The overview's own count is limited to the values its descriptor names.
    cWaveformData::cDataSpec s = spec(2, eWaveformStyle_overview, {}, {});
    for (const float count : {1e9f, -3.0f, std::nanf("")}) {
        s.fArrayIds[0] = fStore.addDescriptor(count, 0, {0.5f, 0.25f});
        // 1e9 is cut to the two values present, and -3 gives none. The comparison is false for
        // NaN, so that case expects none as well.
        EXPECT_EQ(read(s).fPeaks.size(), count > 0 ? 2u : 0u) << count;
    }
    // The spec still has the overview style, which takes its length from the descriptor, yet its
    // own count is checked all the same. kMaxPoints itself is within the range.
    for (const int bad : {-1, kMaxPoints + 1}) {
        s.fCount = bad;
        try {
            read(s);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cWaveformData: point count " + std::to_string(bad) + " outside 0 .. 1048576");
        }
    }
}

// A ramp that restarts every 37 frames. Within the first 37 frames the largest value of a bar is
// that of its last frame, so a peak tells where the bar ends. Multiples of 1/64 are exact in a
// float, which allows comparing with EXPECT_EQ.
QIM::cAudioSample rampSample(int frames)
{
    std::vector<float> values;
    for (int k = 0; k < frames; ++k)
        values.push_back(float(k % 37) / 64.0f);
    return QIM::cAudioSample(std::move(values), 1, 44100, false);
}

TEST(cWaveformFromSample, BarsCoverTheFramesAndPadWithZeros)
{
    // The first bar takes 11 frames and the next ones 10, so 99 bars reach 11 + 98 x 10 = 991
    // frames, and the 9 left do not fill the last bar.
    const cWaveformData thousand(rampSample(1000), eWaveformStyle_overview, 100);
    ASSERT_EQ(thousand.fPeaks.size(), 100u);
    EXPECT_EQ(thousand.fPeaks[0], 10.0f / 64.0f); // frames 0 .. 10
    EXPECT_EQ(thousand.fPeaks[1], 20.0f / 64.0f); // frames 11 .. 20
    EXPECT_GT(thousand.fPeaks[98], 0.0f);
    EXPECT_EQ(thousand.fPeaks[99], 0.0f); // the last 9 frames are dropped
    EXPECT_EQ(thousand.fPosition, 0);
    // Differs from the 0.5 that a read from the store gives when no phase id is set.
    EXPECT_EQ(thousand.fPhase, -1.0f);
    EXPECT_TRUE(thousand.fPeaks2.empty());

    // Here the first bar takes 10 frames instead of 11, and the last bar still gets frames of its
    // own.
    const cWaveformData fewer(rampSample(995), eWaveformStyle_overview, 100);
    ASSERT_EQ(fewer.fPeaks.size(), 100u);
    EXPECT_EQ(fewer.fPeaks[0], 9.0f / 64.0f); // frames 0 .. 9
    EXPECT_GT(fewer.fPeaks[99], 0.0f);

    // The silent one-frame sample of an empty path.
    EXPECT_EQ(cWaveformData(QIM::cAudioSample({0.0f}, 1, 44100, false), eWaveformStyle_overview, 3).fPeaks,
              (std::vector<float>{0, 0, 0}));
}

TEST(cWaveformFromSample, OnlyTheOverviewStyleAndSaneCountsAreRead)
{
    try {
        cWaveformData(rampSample(10), eWaveformStyle_halfwave, 4);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cWaveformData: cAudioSample constructor does not support the waveform style: halfwave");
    }
    EXPECT_THROW(cWaveformData(rampSample(10), eWaveformStyle_overview, -1), std::runtime_error);
    // Zero bars is a valid request with an empty result; only the negative count above throws.
    EXPECT_TRUE(cWaveformData(rampSample(10), eWaveformStyle_overview, 0).fPeaks.empty());
}

} // namespace
