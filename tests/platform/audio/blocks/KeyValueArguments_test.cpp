// The driven effect blocks' key/value arguments: every key's default, value range and reading, the walk over
// unknown fields and a trailing key, and CSV quoting.

#include "platform/audio/blocks/KeyValueArguments.h"

#include "tests/support/TraceCapture.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct cCase
{
    const char* fText;
    int32_t fChannels;
    bool fFromInput;
    int32_t fWindowSize;
    int32_t fType;
    int32_t fPriority;
};

constexpr int32_t kMaxCh = Block::cKeyValueArguments::kMaxChannels;
constexpr int32_t kMaxW = Block::cKeyValueArguments::kMaxWindowSize;
constexpr int32_t kMaxP = Block::cKeyValueArguments::kMaxDriverPriority;

// Defaults: two channels, rings off, type 7 (the caller's), priority 0.
const cCase kCases[] = {
    {"", 2, false, 0, 7, 0},
    {"ch,1,wsize,128,type,3,driverprio,2", 1, false, 128, 3, 2},
    {"ch,in", 2, true, 0, 7, 0},
    {"ch,4,ch,in", 4, true, 0, 7, 0},
    {"ch,in,ch,3", 3, false, 0, 7, 0},
    // Counts below one, text and overflow: a channel count is never below 1.
    {"ch,0", 1, false, 0, 7, 0},
    {"ch,-5", 1, false, 0, 7, 0},
    {"ch,99999999999999999999", kMaxCh, false, 0, 7, 0},
    {"ch,abc", 2, false, 0, 7, 0},
    {"ch,", 2, false, 0, 7, 0},
    {"ch, 3x", 3, false, 0, 7, 0},
    {"ch,+6", 6, false, 0, 7, 0},
    {"wsize,-1,type,0,driverprio,-3", 2, false, 0, 0, 0},
    {"wsize,1000000,type,100000,driverprio,2147483648", 2, false, kMaxW, kMaxCh, kMaxP},
    // The walk: unknown fields are skipped one at a time, so a value never becomes a key; a trailing key ends it.
    {"mono,ch,1", 1, false, 0, 7, 0},
    {"wsize,ch,driverprio,5", 2, false, 0, 7, 5},
    {"driverprio,4,ch", 2, false, 0, 7, 4},
    {"CH,3,Ch,3", 2, false, 0, 7, 0},
    // CSV: quoted fields, only the first row.
    {"\"ch\",\"3\"", 3, false, 0, 7, 0},
    {"\"ch,5\",4", 2, false, 0, 7, 0},
    {"ch,3\nwsize,64", 3, false, 0, 7, 0},
};

TEST(KeyValueArguments, ReadsEachKeyIntoItsRange)
{
    Block::cKeyValueArguments defaults;
    defaults.fType = 7;
    for (const cCase& c : kCases) {
        SCOPED_TRACE(std::string("text: ") + c.fText);
        const Block::cKeyValueArguments got = Block::parseKeyValueArguments(c.fText, defaults);
        EXPECT_EQ(got.fChannels, c.fChannels);
        EXPECT_EQ(got.fChannelsFromInput, c.fFromInput);
        EXPECT_EQ(got.fWindowSize, c.fWindowSize);
        EXPECT_EQ(got.fType, c.fType);
        EXPECT_EQ(got.fDriverPriority, c.fPriority);
    }
}

TEST(KeyValueArguments, NullTextGivesTheDefaults)
{
    const Block::cKeyValueArguments got = Block::parseKeyValueArguments(nullptr);
    EXPECT_EQ(got.fChannels, 2);
    EXPECT_FALSE(got.fChannelsFromInput);
    EXPECT_EQ(got.fWindowSize, 0);
    EXPECT_EQ(got.fDriverPriority, 0);
}

} // namespace

// "size" (the modulation blocks' audio-viz history): 0 by default, kept within 0 .. kMaxHistorySize, read like atoi,
// found after a leading "mono".
TEST(KeyValueArguments, SizeIsReadIntoItsRange)
{
    const struct
    {
        const char* text;
        int32_t size;
    } kSizes[] = {{"", 0},
                  {"size,16", 16},
                  {"mono,size,3", 3},
                  {"size,-3", 0},
                  {"size,x", 0},
                  {"size,1e9", 1},
                  {"size,1000000000", Block::cKeyValueArguments::kMaxHistorySize}};
    for (const auto& c : kSizes)
        EXPECT_EQ(Block::parseKeyValueArguments(c.text).fHistorySize, c.size) << c.text;
}

// A block may cap "wsize" itself (the transient trigger takes up to 65536 points); the parser says when it clamped.
TEST(KeyValueArguments, WindowSizeTakesTheCallersCapAndReportsAClamp)
{
    const struct
    {
        const char* text;
        int32_t cap;
        int32_t size;
        bool clamped;
    } kCaps[] = {
        {"wsize,40000", 65536, 40000, false},     {"wsize,65536", 65536, 65536, false},
        {"wsize,65537", 65536, 65536, true},      {"wsize,99999999999", 65536, 65536, true},
        {"wsize,40000", kMaxW, kMaxW, true},      {"wsize,-4", 65536, 0, false},
        {"wsize,70000,wsize,8", 65536, 8, false}, {"ch,2", 65536, 0, false},
    };
    for (const auto& c : kCaps) {
        SCOPED_TRACE(c.text);
        const Block::cKeyValueArguments got = Block::parseKeyValueArguments(c.text, {}, c.cap);
        EXPECT_EQ(got.fWindowSize, c.size);
        EXPECT_EQ(got.fWindowSizeClamped, c.clamped);
    }
}

// The audio recorder's keys: the play-state name kept as text, the buffer length held to 1 ms .. 10 minutes with a
// trace (it sizes an allocation), a negative silence time read as 0.
TEST(KeyValueArguments, RecorderKeysAreReadIntoTheirRanges)
{
    const struct
    {
        const char* text;
        const char* playState;
        int32_t bufferMs;
        int32_t gateMs;
        bool traced;
    } kRecorderCases[] = {
        {"", "", 15000, 50, false},
        {"GlobalPlayState,HostIsPlaying,msBufferLength,2000,msGateOffSilence,10", "HostIsPlaying", 2000, 10, false},
        {"GlobalPlayState,\"a,b\"", "a,b", 15000, 50, false},
        {"msBufferLength,600000", "", 600000, 50, false},
        {"msBufferLength,600001", "", 600000, 50, true},
        {"msBufferLength,99999999999999999999", "", 600000, 50, true},
        {"msBufferLength,0", "", 1, 50, true},
        {"msBufferLength,-7", "", 1, 50, true},
        {"msBufferLength,x", "", 15000, 50, false},
        {"msGateOffSilence,-1", "", 15000, 0, false},
        {"msGateOffSilence,99999999999", "", 15000, INT32_MAX, false},
        {"ch,2,msBufferLength", "", 15000, 50, false},
    };
    for (const auto& c : kRecorderCases) {
        SCOPED_TRACE(c.text);
        DravelTest::cTraceCapture capture;
        const Block::cKeyValueArguments got = Block::parseKeyValueArguments(c.text);
        EXPECT_EQ(got.fGlobalPlayState, c.playState);
        EXPECT_EQ(got.fBufferMs, c.bufferMs);
        EXPECT_EQ(got.fGateOffSilenceMs, c.gateMs);
        EXPECT_EQ(capture.linesContaining("msBufferLength").size(), c.traced ? 1u : 0u);
    }
}

// The recorder-and-playback block's keys: "size" as float milliseconds only for the caller that asks for it (held to
// 0 .. 10 minutes with a trace), "delay", "enablewaveexport" and the two keys with two values each.
TEST(KeyValueArguments, PlaybackKeysAreReadForTheirCaller)
{
    Block::cKeyValueArguments defaults;
    defaults.fSizeInMs = true;
    const struct
    {
        const char* text;
        float sizeMs;
        int32_t delayMs;
        bool waveExport;
        size_t confs;
        bool traced;
    } kPlaybackCases[] = {
        {"size,2000.5,delay,-20,enablewaveexport,3", 2000.5f, -20, true, 0, false},
        {"size,nan,enablewaveexport,0", 0.0f, 0, false, 0, false},
        {"size,1e9", 600000.0f, 0, false, 0, true},
        {"size,-1", 0.0f, 0, false, 0, true},
        {"audiovizconf,64,1000,audiomarkerconf,8,200", 0.0f, 0, false, 2, false},
        {"audiovizconf,64", 0.0f, 0, false, 0, false},
        {"audiovizconf,99999,-5,size,3", 3.0f, 0, false, 1, false},
    };
    for (const auto& c : kPlaybackCases) {
        SCOPED_TRACE(c.text);
        DravelTest::cTraceCapture capture;
        const Block::cKeyValueArguments got = Block::parseKeyValueArguments(c.text, defaults);
        EXPECT_EQ(got.fSizeMs, c.sizeMs);
        EXPECT_EQ(got.fHistorySize, 0);
        EXPECT_EQ(got.fDelayMs, c.delayMs);
        EXPECT_EQ(got.fWaveExport, c.waveExport);
        ASSERT_EQ(got.fVizConfs.size(), c.confs);
        EXPECT_EQ(capture.linesContaining("held to").size(), c.traced ? 1u : 0u);
        for (const auto& conf : got.fVizConfs) {
            EXPECT_GE(conf.fPoints, 0);
            EXPECT_LE(conf.fPoints, Block::cKeyValueArguments::kMaxHistorySize);
            EXPECT_GE(conf.fMs, 0);
        }
    }
    const auto marked = Block::parseKeyValueArguments("audiovizconf,64,1000,audiomarkerconf,8,200", defaults);
    EXPECT_FALSE(marked.fVizConfs[0].fMarker);
    EXPECT_TRUE(marked.fVizConfs[1].fMarker);
    EXPECT_EQ(marked.fVizConfs[1].fPoints, 8);
    EXPECT_EQ(marked.fVizConfs[1].fMs, 200);
    // Other callers keep "size" as their history size.
    EXPECT_EQ(Block::parseKeyValueArguments("size,2000").fHistorySize, 2000);
    EXPECT_EQ(Block::parseKeyValueArguments("size,2000").fSizeMs, 0.0f);
}
