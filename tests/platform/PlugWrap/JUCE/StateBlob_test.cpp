/*
 * Checks the byte form of a state map, both against written-out bytes and by sending maps through
 * appendStateBlob and back through parseStateBlob. A refused blob shows in two ways: an empty
 * result and a trace line, which blobTraces picks out of a capture. The tracing switch outlives a
 * test, so the table test turns it on and must turn it off again for the silent test that follows.
 */
#include "platform/PlugWrap/JUCE/StateBlob.h"

#include "platform/common/LogUtils.h"
#include "tests/support/TraceCapture.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using PlugWrap::appendStateBlob;
using PlugWrap::parseStateBlob;
using PlugWrap::tStateMap;

std::string blobOf(const tStateMap& state)
{
    std::string blob;
    appendStateBlob(state, blob);
    return blob;
}

// The parser's lines, without the process's start message that comes with the first line of all.
std::vector<std::string> blobTraces(const DravelTest::cTraceCapture& capture)
{
    std::vector<std::string> traces;
    for (const std::string& text : capture.texts()) {
        if (text.find("setStateInformation") != std::string::npos)
            traces.push_back(text.substr(text.find_first_not_of(' ')));
    }
    return traces;
}

TEST(StateBlob, LayoutIsMagicThenKeyNulValueNulInKeyOrder)
{
    EXPECT_EQ(blobOf({}), "DRAV");
    // The length is given because a plain literal would end at its first NUL: 4 bytes of magic, 3
    // for a with its empty value, 4 for b and 2 make 11. \000 uses up its three octal digits, so
    // the 2 after it is a character.
    EXPECT_EQ(blobOf({{"b", "2"}, {"a", ""}}), std::string("DRAVa\0\0b\0002\0", 11));
    std::string out = "xy"; // appends
    appendStateBlob({{"k", "v"}}, out);
    EXPECT_EQ(out, std::string("xyDRAVk\0v\0", 10));
}

TEST(StateBlob, RandomMapsRoundTrip)
{
    std::mt19937 random(20261214);
    const auto text = [&](size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s)
            c = static_cast<char>(1 + random() % 255); // any byte but NUL
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        tStateMap state;
        // At least one entry, because the blob of an empty map is the bare magic, which the parser
        // refuses as too small.
        const int entries = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < entries; ++i)
            state[text(12)] = text(30);
        const std::string blob = blobOf(state);
        const auto parsed = parseStateBlob(blob.data(), blob.size());
        ASSERT_TRUE(parsed.has_value()) << round;
        EXPECT_EQ(*parsed, state) << round;
    }
}

TEST(StateBlob, EdgeCasesWithTheirTraces)
{
    QIM::infoTracing(true);
    // Six bytes, the magic and two NULs, are the least that parses. Only strings closed by a NUL
    // count: tail is dropped, while a, b and c make a count of 3 and leave c without a value. A
    // repeated key keeps its later value.
    const struct
    {
        std::string blob;
        bool parses;
        tStateMap state;
        const char* trace; // the one line traced, or empty
    } cases[] = {
        {"DRAV", false, {}, "setStateInformation Failed, to small"},
        {std::string("DRAV\0", 5), false, {}, "setStateInformation Failed, to small"},
        {"", false, {}, "setStateInformation Failed, to small"},
        {std::string("DRAV\0\0", 6), true, {{"", ""}}, ""},
        {std::string("DRAX\0\0", 6), false, {}, "setStateInformation Failed, not magic DRAV"},
        {std::string("drav\0\0", 6), false, {}, "setStateInformation Failed, not magic DRAV"},
        {std::string("DRAVa\0b\0tail", 12), true, {{"a", "b"}}, ""},
        {std::string("DRAVa\0b\0c\0d", 11),
         false,
         {},
         "setStateInformation Failed, odd ending, count = 3, missing value: c"},
        {std::string("DRAVkey\0", 8),
         false,
         {},
         "setStateInformation Failed, odd ending, count = 1, missing value: key"},
        {std::string("DRAVa\0first\0a\0second\0", 21), true, {{"a", "second"}}, ""},
        {std::string("DRAVno NUL at all", 17), true, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blob));
        DravelTest::cTraceCapture capture;
        const auto parsed = parseStateBlob(c.blob.data(), c.blob.size());
        EXPECT_EQ(parsed.has_value(), c.parses);
        if (parsed) {
            EXPECT_EQ(*parsed, c.state);
        }
        const std::vector<std::string> expected =
            *c.trace ? std::vector<std::string>{c.trace} : std::vector<std::string>{};
        EXPECT_EQ(blobTraces(capture), expected);
    }
    QIM::infoTracing(false);
}

TEST(StateBlob, FailuresAreSilentWithoutTracing)
{
    DravelTest::cTraceCapture capture;
    // Six bytes pass the size check, so it is the magic that fails here.
    EXPECT_FALSE(parseStateBlob("DRAX..", 6).has_value());
    EXPECT_TRUE(blobTraces(capture).empty());
}

} // namespace
