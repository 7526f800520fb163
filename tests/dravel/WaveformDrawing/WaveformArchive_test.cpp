// The waveform archive: its round trip and buffer limits, and bytes that are not what a save wrote (cut short,
// foreign, counts beyond the bytes, a signature length beyond reason).

#include "dravel/WaveformDrawing/WaveformArchive.h"

#include <cstring>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace WaveformDrawing;

cWaveformData sample(size_t peaks, size_t markers)
{
    cWaveformData data;
    for (size_t k = 0; k < peaks; ++k) {
        data.fPeaks.push_back(float(k) * 0.01f);
        data.fPeaks2.push_back(-float(k) * 0.02f);
    }
    for (size_t k = 0; k < markers; ++k)
        data.fMarkers.push_back(3.5f + float(k));
    data.fPosition = 17;
    data.fPhase = 0.75f;
    return data;
}

std::vector<uint8_t> archiveOf(const cWaveformData& data, size_t capacity = kWaveformSharedBytes)
{
    std::vector<char> buffer(capacity, 0);
    const size_t length = saveWaveformArchive(data, buffer.data(), buffer.size());
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(length));
}

std::string loadError(const std::vector<uint8_t>& bytes)
{
    try {
        loadWaveformArchive(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "loaded";
}

TEST(WaveformArchive, RoundTripKeepsEveryField)
{
    for (const cWaveformData& data : {cWaveformData(), sample(100, 0), sample(3, 3)}) {
        const std::vector<uint8_t> bytes = archiveOf(data);
        const cWaveformData back = loadWaveformArchive(bytes.data(), bytes.size());
        EXPECT_EQ(back.fPeaks, data.fPeaks);
        EXPECT_EQ(back.fPeaks2, data.fPeaks2);
        EXPECT_EQ(back.fMarkers, data.fMarkers);
        EXPECT_EQ(back.fPosition, data.fPosition);
        EXPECT_EQ(back.fPhase, data.fPhase);
    }
    // Boost's header, then count 3, three counts with their floats, position and phase.
    EXPECT_EQ(archiveOf(sample(3, 3)).size(), archiveOf(cWaveformData()).size() + 9 * 4);
}

TEST(WaveformArchive, AnArchiveBeyondTheBufferFailsTheStream)
{
    // 500 floats are 2000 bytes alone.
    const cWaveformData data = sample(200, 100);
    std::vector<char> buffer(kWaveformFileBuffer, 0);
    try {
        saveWaveformArchive(data, buffer.data(), buffer.size());
        ADD_FAILURE();
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "write area exhausted: iostream error");
    }
    EXPECT_FALSE(archiveOf(data).empty());
}

TEST(WaveformArchive, BytesThatAreNoWholeArchiveAreRefused)
{
    const std::vector<uint8_t> whole = archiveOf(sample(4, 2));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        EXPECT_NE(loadError(part), "loaded") << cut;
    }
    const std::string text = "some text that is not an archive";
    EXPECT_EQ(loadError(std::vector<uint8_t>(text.begin(), text.end())), "invalid signature");
    EXPECT_EQ(loadError(std::vector<uint8_t>(20000, 0)), "invalid signature");

    // A signature length of 2^62: Boost would size its text by it before comparing.
    std::vector<uint8_t> longSignature = whole;
    const uint64_t huge = uint64_t(1) << 62;
    std::memcpy(longSignature.data(), &huge, 8);
    EXPECT_EQ(loadError(longSignature), "invalid signature");

    // Counts beyond the bytes left: the curve count, each curve's count.
    const size_t tail = 4 + 4 + 2 * 4 + 8 + 4 * 4 + 8 + 4 * 4 + 8; // phase, position, three curves with counts
    for (const size_t offset : {whole.size() - tail - 8, whole.size() - tail, whole.size() - 4 - 4 - 8 - 8}) {
        std::vector<uint8_t> hostile = whole;
        const uint64_t count = uint64_t(1) << 40;
        std::memcpy(hostile.data() + offset, &count, 8);
        const std::string error = loadError(hostile);
        EXPECT_TRUE(error == "input stream error" || error == "array size too short") << offset << " " << error;
    }
}

} // namespace
