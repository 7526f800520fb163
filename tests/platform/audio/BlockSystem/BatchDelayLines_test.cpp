#include "platform/audio/BlockSystem/BatchDelayLines.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool sameElement(float a, float b)
{
    return a == b;
}

bool sameElement(const PlugWrap::cMidiEvent& a, const PlugWrap::cMidiEvent& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T> T randomElement(std::mt19937& rng);

template <> float randomElement<float>(std::mt19937& rng)
{
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
}

template <> PlugWrap::cMidiEvent randomElement<PlugWrap::cMidiEvent>(std::mt19937& rng)
{
    return {static_cast<int32_t>(rng() % 64), static_cast<uint8_t>(0x80 + rng() % 0x70),
            static_cast<uint8_t>(rng() % 128), static_cast<uint8_t>(rng() % 128), 0};
}

// A plain line against a deque that holds exactly the delayed elements, oldest first, under random capacity and
// length changes (hostile sizes included), pushes and read-backs.
template <typename T> void agreeWithTheDequeModel(unsigned seed)
{
    std::mt19937 rng(seed);
    cFixedDelayLineBase<T> line(4);
    int capacity = 4;
    std::deque<T> model(4, T{});
    auto restart = [&](int length) { model.assign(static_cast<size_t>(length), T{}); };
    const int sizes[] = {-5, 0, 1, 2, 3, 7, 16, 64, 300};
    for (int step = 0; step < 10000; ++step) {
        const unsigned action = rng() % 100;
        if (action < 2) {
            const int n = sizes[rng() % std::size(sizes)];
            line.setMaxLength(n);
            capacity = std::max(1, n);
            restart(std::min(static_cast<int>(model.size()), capacity));
        } else if (action < 8) {
            const int n = sizes[rng() % std::size(sizes)] + static_cast<int>(rng() % 3);
            line.setLength(n);
            restart(std::clamp(n, 1, capacity));
        } else if (action < 10) {
            line.clear();
            restart(static_cast<int>(model.size()));
        } else {
            const T x = randomElement<T>(rng);
            ASSERT_TRUE(sameElement(line.front(), model.front())) << "step " << step;
            line.push(x);
            model.pop_front();
            model.push_back(x);
        }
        ASSERT_EQ(line.capacity(), capacity) << "step " << step;
        ASSERT_EQ(line.length(), static_cast<int>(model.size())) << "step " << step;
        const int k = 1 + static_cast<int>(rng() % model.size());
        ASSERT_TRUE(sameElement(line.stepsBack(k), model[model.size() - static_cast<size_t>(k)]))
            << "step " << step << ", " << k << " back";
    }
}

TEST(BatchDelayLines, PlainLinesAgreeWithADequeDelayForFloatsAndMidiEvents)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        agreeWithTheDequeModel<float>(seed);
        agreeWithTheDequeModel<PlugWrap::cMidiEvent>(seed);
    }
}

TEST(BatchDelayLines, AConstructingLineKeepsItsBatchesAcrossLengthChangesAndRenewsThemOnlyWithTheCapacity)
{
    cConstructingFixedDelayLine<Block::cAudioBatchBuffer> line(6);
    EXPECT_EQ(line.capacity(), 6);
    EXPECT_EQ(line.length(), 6);
    // Each batch gets its own memory and a mark in its first sample and time stamp.
    std::vector<float*> samples;
    for (int i = 0; i < 6; ++i) {
        Block::cAudioBatchBuffer& batch = line.front();
        batch.setNumChannels(2);
        batch.fChannels[1][0] = static_cast<float>(i + 1);
        batch.fTimeStamp = i * 64;
        samples.push_back(batch.fChannels[1]);
        line.advance();
    }
    for (int length : {3, 0, 100, 6}) {
        line.setLength(length);
        EXPECT_EQ(line.length(), std::clamp(length, 1, 6));
        EXPECT_EQ(line.stepsBack(line.length()).fChannels, line.front().fChannels);
    }
    // The cursor is back at the start, and every batch still holds its memory and contents.
    for (int i = 0; i < 6; ++i) {
        const Block::cAudioBatchBuffer& batch = line.front();
        ASSERT_EQ(batch.fNumChannels, 2) << i;
        EXPECT_EQ(batch.fChannels[1], samples[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(batch.fChannels[1][0], static_cast<float>(i + 1)) << i;
        EXPECT_EQ(batch.fTimeStamp, i * 64) << i;
        line.advance();
    }
    // The audio path trades a fresh batch for the oldest one in place.
    Block::cAudioBatchBuffer input;
    input.setNumChannels(2);
    input.fChannels[0][5] = 0.25f;
    line.front().exchangeMemory(input);
    line.advance();
    EXPECT_EQ(input.fChannels[1], samples[0]);
    EXPECT_EQ(line.stepsBack(1).fChannels[0][5], 0.25f);

    // Only a new capacity makes new, empty batches (the old ones are destroyed: no leak under the sanitizer), and
    // the length is kept.
    line.setLength(4);
    line.setMaxLength(9);
    EXPECT_EQ(line.capacity(), 9);
    EXPECT_EQ(line.length(), 4);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(line.front().fMemory, nullptr) << i;
        EXPECT_EQ(line.front().fTimeStamp, -1) << i;
        line.advance();
    }
    line.setMaxLength(-3);
    EXPECT_EQ(line.capacity(), 1);
    EXPECT_EQ(line.length(), 1);
    line.front().setNumChannels(1); // destroyed with the line
}

} // namespace
