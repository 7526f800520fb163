// A slot's "ChannelMixer" text made into its routing: the texts scripts may write, and the failing entry that must
// leave nothing half-built for the caller to install.
#include "platform/audio/KDSampler/KPChannelMixer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using Block::cKPChannelRouting;
using Block::KPBuildChannelRouting;

namespace {

// Slot channel i's configured output is 20 + i, so an output tells which slot channel it came from.
std::array<int, cKPChannelRouting::kChannels> mixerSlotOutputs()
{
    std::array<int, cKPChannelRouting::kChannels> outputs{};
    for (int i = 0; i < cKPChannelRouting::kChannels; ++i)
        outputs[size_t(i)] = 20 + i;
    return outputs;
}

} // namespace

TEST(KPChannelMixer, TextsMapSlotChannelsToSampleChannels)
{
    std::string tokens18;
    for (int i = 0; i < 18; ++i)
        tokens18 += std::to_string(i % 17) + " ";
    const struct
    {
        const char* what;
        std::string text;
        std::vector<int> mapping; // the first entries; the rest -1
    } cases[] = {
        {"empty: i to i", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"trailing blank starts nothing", "0 0 ", {0, 0}},
        {"empty token is 0", "1  2", {1, 0, 2}},
        {"leading digits", "3x 4", {3, 4}},
        {"no digits", "x", {0}},
        {"a lone blank", " ", {0}},
        {"18 tokens: 17 used", tokens18, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"stops at NUL", std::string("2\0 5", 4), {2}},
        {"only the first 255 characters", std::string(255, '0') + "17", {0}},
    };
    for (const auto& c : cases) {
        cKPChannelRouting routing;
        ASSERT_TRUE(KPBuildChannelRouting(c.text, mixerSlotOutputs(), routing)) << c.what;
        std::vector<int> expected = c.mapping;
        expected.resize(cKPChannelRouting::kChannels, -1);
        EXPECT_EQ(std::vector<int>(routing.fMapping.begin(), routing.fMapping.end()), expected) << c.what;
    }
}

TEST(KPChannelMixer, OutputsCopiesAndSourcesInUse)
{
    // Sample channel 3 feeds slot channels 0, 2 and 5: its last output plays, the earlier two are its copies.
    cKPChannelRouting routing;
    ASSERT_TRUE(KPBuildChannelRouting("3 0 3 16 -1 3", mixerSlotOutputs(), routing));
    EXPECT_EQ(routing.fOutputs[3], 25);
    EXPECT_EQ(routing.fCopies[3][0], 20);
    EXPECT_EQ(routing.fCopies[3][1], 22);
    EXPECT_EQ(routing.fCopies[3][2], -1);
    EXPECT_EQ(routing.fOutputs[0], 24); // "-1" reads as 0 by its (absent) leading digits
    EXPECT_EQ(routing.fOutputs[16], 23);
    EXPECT_EQ(routing.fOutputs[1], -1);
    const std::array<int, 9> inUse = {1, 0, 1, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(routing.fSourceInUse, inUse);

    cKPChannelRouting empty;
    ASSERT_TRUE(KPBuildChannelRouting("", mixerSlotOutputs(), empty));
    for (int c = 0; c < cKPChannelRouting::kChannels; ++c) {
        EXPECT_EQ(empty.fOutputs[size_t(c)], 20 + c);
        EXPECT_EQ(empty.fCopies[size_t(c)][0], -1);
    }
    EXPECT_EQ(empty.fSourceInUse, (std::array<int, 9>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(KPChannelMixer, EntriesAboveSixteenFail)
{
    for (const char* text : {"17 ", "0 1 17", "99999999999999999999", "16 18"}) {
        cKPChannelRouting routing;
        EXPECT_FALSE(KPBuildChannelRouting(text, mixerSlotOutputs(), routing)) << text;
    }
    // 300 characters of digits: the value saturates instead of overflowing.
    cKPChannelRouting routing;
    EXPECT_FALSE(KPBuildChannelRouting(std::string(300, '9'), mixerSlotOutputs(), routing));
}
