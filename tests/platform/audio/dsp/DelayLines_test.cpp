#include "platform/audio/dsp/DelayRing.h"
#include "platform/audio/dsp/FixedDelayLine.h"
#include "platform/audio/dsp/cSpectralFingerprint.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(cDelayRing, SizesAreThePowerOfTwoAtOrAboveTheNeedAndAtLeastTwo)
{
    const int cases[][2] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {1025, 2048}};
    for (const auto& c : cases) {
        cDelayRing ring;
        ring.allocate(c[0]);
        EXPECT_EQ(ring.size(), c[1]) << c[0];
    }
}

TEST(cDelayRing, ReadsTheSampleWrittenThatManyWritesAgoAndWrapsAnyDelay)
{
    cDelayRing ring;
    ring.allocate(6);
    for (int i = 1; i <= 20; ++i) {
        ring.write(static_cast<float>(i));
    }
    EXPECT_EQ(ring.read(1), 20.0f);
    EXPECT_EQ(ring.read(8), 13.0f);
    EXPECT_EQ(ring.read(9), 20.0f); // one ring further
    EXPECT_EQ(ring.read(-1000003), ring.read(-1000003 & 7));
    ring.clear();
    EXPECT_EQ(ring.read(3), 0.0f);
}

std::vector<float> delayed(cFixedDelayLineBase<float>& line, int count)
{
    std::vector<float> out;
    for (int i = 1; i <= count; ++i) {
        out.push_back(line.tick(static_cast<float>(i)));
    }
    return out;
}

// The first position at which the line gives back input 1.
int delayOf(cFixedDelayLineBase<float>& line)
{
    const auto out = delayed(line, line.capacity() + 2);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == 1.0f) {
            return static_cast<int>(i);
        }
        EXPECT_EQ(out[i], 0.0f) << i;
    }
    return -1;
}

TEST(cFixedDelayLineBase, SetMaxLengthSetLengthAndClearKeepLengthInRangeAndRestartTheLine)
{
    struct Case
    {
        int capacity;  // given to setMaxLength
        int setLength; // then given to setLength (0: not called)
        int capacityAfter, lengthAfter;
    };
    // A new line is as long as its capacity (1); setMaxLength keeps the previous length where it fits.
    const Case cases[] = {
        {8, 0, 8, 1}, {8, 5, 8, 5},  {8, 9, 8, 8}, {8, -3, 8, 1},
        {0, 0, 1, 1}, {-4, 7, 1, 1}, {1, 1, 1, 1}, {64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setMaxLength " << c.capacity << ", setLength " << c.setLength);
        cFixedDelayLineBase<float> line;
        line.setMaxLength(c.capacity);
        if (c.setLength != 0) {
            line.setLength(c.setLength);
        }
        EXPECT_EQ(line.capacity(), c.capacityAfter);
        EXPECT_EQ(line.length(), c.lengthAfter);
        EXPECT_EQ(delayOf(line), c.lengthAfter);
    }

    // A shorter setMaxLength clamps the length; a longer one keeps it.
    cFixedDelayLineBase<float> line(10);
    EXPECT_EQ(line.length(), 10);
    line.setMaxLength(4);
    EXPECT_EQ(line.length(), 4);
    line.setMaxLength(100);
    EXPECT_EQ(line.length(), 4);

    // setLength and clear empty the line; the cursor restarts at the array start.
    line.setLength(3);
    delayed(line, 2);
    line.setLength(3);
    EXPECT_EQ(delayOf(line), 3);
    delayed(line, 5);
    line.clear();
    EXPECT_EQ(line.front(), 0.0f);
    const auto after = delayed(line, 3);
    EXPECT_EQ(after, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(cFixedDelayLine, SetDelayTakesTheWholePartAndRestartsOnlyOnAChange)
{
    struct Case
    {
        float delay;
        int length;
    };
    // Capacity 16: below it the whole part (at least 1), from it on capacity - 1.
    const Case cases[] = {{5.9f, 5},    {0.2f, 1},   {-3.0f, 1},  {-1e30f, 1},
                          {15.99f, 15}, {16.0f, 15}, {1e30f, 15}, {INFINITY, 15}};
    for (const Case& c : cases) {
        cFixedDelayLine line;
        line.setMaxLength(16);
        line.setDelay(false, 0, c.delay);
        EXPECT_EQ(line.length(), c.length) << c.delay;
    }

    cFixedDelayLine line;
    line.setMaxLength(16);
    line.setDelay(false, 0, 6.0f);
    delayed(line, 3);
    line.setDelay(false, 0, 6.5f); // same length: contents stay
    EXPECT_EQ(delayed(line, 4).back(), 1.0f);
    line.setDelay(false, 0, NAN);
    EXPECT_EQ(line.length(), 6);
    line.setDelay(false, 0, 4.0f);
    EXPECT_EQ(delayOf(line), 4);

    cFixedDelayLine single; // capacity 1: capacity - 1 would be 0
    single.setDelay(false, 0, 3.0f);
    EXPECT_EQ(single.length(), 1);
}

TEST(cFixedDelayLine, SetMaxLengthUntunesAndClearEmptiesTheAllPassState)
{
    cFixedDelayLine line;
    EXPECT_EQ(line.fraction, -1.0f);
    line.setMaxLength(32);
    EXPECT_EQ(line.fraction, 0.0f);
    EXPECT_EQ(line.allpassCoefficient, 1.0f);

    line.fraction = 0.3f;
    line.allpassCoefficient = 0.5f;
    line.allpassInput = 0.7f;
    line.allpassOutput = -0.2f;
    line.setLength(20);
    EXPECT_EQ(line.allpassInput, 0.0f);
    EXPECT_EQ(line.allpassOutput, 0.0f);
    EXPECT_EQ(line.fraction, 0.3f); // only setMaxLength untunes
    line.setMaxLength(32);
    EXPECT_EQ(line.length(), 20);
    EXPECT_EQ(line.fraction, 0.0f);
    EXPECT_EQ(line.allpassCoefficient, 1.0f);
}

// Sees the whole storage, active length or not.
template <typename T> class cStorageProbe : public cFixedDelayLineBase<T>
{
public:
    using cFixedDelayLineBase<T>::cFixedDelayLineBase;
    const T& stored(int i) const { return this->fArray[i]; }
};

TEST(cFixedDelayLineBase, LengthEdgesAndWhatClearingTouches)
{
    struct Case
    {
        int maxLength, length, capacityAfter, lengthAfter;
    };
    // setLength(0) and below give 1; above the capacity it clamps; setMaxLength 0 or negative gives one element.
    const Case cases[] = {{8, 0, 8, 1},  {8, 8, 8, 8},  {8, 1000, 8, 8}, {0, 5, 1, 1},
                          {-1, 0, 1, 1}, {-7, 9, 1, 1}, {3, -1, 3, 1},   {1 << 20, 70000, 1 << 20, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setMaxLength " << c.maxLength << ", setLength " << c.length);
        cFixedDelayLineBase<int> line(5);
        line.setMaxLength(c.maxLength);
        line.setLength(c.length);
        EXPECT_EQ(line.capacity(), c.capacityAfter);
        EXPECT_EQ(line.length(), c.lengthAfter);
        // n zeros, then the first value pushed.
        for (int i = 1; i <= c.lengthAfter; ++i)
            ASSERT_EQ(line.tick(i), 0) << i;
        EXPECT_EQ(line.front(), 1);
    }

    cStorageProbe<float> line(8);
    for (int i = 1; i <= 8; ++i)
        line.push(static_cast<float>(i));
    line.setLength(3); // clears elements 0 .. 2 only
    const float afterShrink[] = {0, 0, 0, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(line.stored(i), afterShrink[i]) << i;
    line.push(9.0f);
    line.clear();
    EXPECT_EQ(line.stored(0), 0.0f);
    EXPECT_EQ(line.stored(3), 4.0f);
    line.setLength(6); // growing zeroes the enlarged part
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(line.stored(i), 0.0f) << i;
    EXPECT_EQ(line.stored(6), 7.0f);
}

TEST(cFixedDelayLineBase, StepsBackReadsTheNewestFirstAndWrapsByTheLength)
{
    cFixedDelayLineBase<int> line(10);
    line.setLength(4);
    for (int i = 1; i <= 6; ++i) // wraps once: the cursor stands on element 2
        line.push(i);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(line.stepsBack(k), 7 - k) << k;
    EXPECT_EQ(line.stepsBack(4), line.front());
}

TEST(cFixedDelayLineBase, APushedInvalidPrintKeepsTheBandsOfTheElementItOverwrites)
{
    cFixedDelayLineBase<cSpectralFingerprint> history(2);
    cSpectralFingerprint valid;
    valid.fValid = true;
    valid.fBands[3] = 1.0f;
    valid.fEnergy = 0.5f;
    valid.fPosition = 64;
    cSpectralFingerprint silent; // invalid, bands 0
    silent.fPosition = 128;
    history.push(valid);
    history.push(silent); // the cursor is back on the valid print
    history.push(silent);
    const cSpectralFingerprint& kept = history.stepsBack(1);
    EXPECT_FALSE(kept.fValid);
    EXPECT_EQ(kept.fBands[3], 1.0f);
    EXPECT_EQ(kept.fEnergy, 0.0f);
    EXPECT_EQ(kept.fPosition, 128);
    // Clearing writes zero bytes, not an assignment, so the bands go too.
    history.clear();
    EXPECT_EQ(history.stepsBack(1).fBands[3], 0.0f);
}

} // namespace
