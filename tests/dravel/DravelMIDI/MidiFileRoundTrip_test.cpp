// Round trips of the MIDI file codec as properties over generated files and damaged copies of them.

#include "dravel/DravelMIDI/cMidiFile.h"
#include "tests/support/midi/MidiTestBytes.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace MidiTest;

// A file in the codec's canonical domain: what save writes, load gives back field by field.
cMidiFile canonicalFile(std::mt19937& random, uint32_t maxEvents = 60)
{
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    cMidiFile file;
    file.fDivision = uint16_t(below(0x10000));
    file.fTempo = int32_t(1 + below(0xFFFFFF));
    file.fTimeSigNumerator = int32_t(1 + below(255));
    file.fTimeSigDenominatorExponent = int32_t(below(256));
    file.fClocksPerClick = int32_t(below(256));
    file.fThirtySecondsPerQuarter = int32_t(below(256));
    const uint32_t tracks = below(5);
    if (tracks == 0) // with no track to carry them, tempo and time signature read back as the defaults
        return cMidiFile{};
    for (uint32_t t = 0; t < tracks; ++t) {
        cMidiFileTrack& track = file.fTracks.emplace_back();
        std::string name(below(128), ' ');
        for (char& c : name)
            c = char(1 + below(255));
        track.setName(name);
        // Small values most of the time, so that every VLQ length comes up.
        auto delta = [&] { return below(4) == 0 ? below(1u << 28) : below(200); };
        track.endPadding = delta();
        for (uint32_t e = below(maxEvents); e > 0; --e) {
            const uint8_t status = uint8_t(0x80 + below(0x70));
            const uint8_t data1 = uint8_t(below(128));
            uint8_t data2 = (status & 0xE0) == 0xC0 ? 0 : uint8_t(below(128));
            if ((status & 0xF0) == 0x90 && data2 == 0)
                data2 = 1;
            track.fEvents.push_back(cMidiFileTrack::makeEvent(delta(), status, data1, data2));
        }
    }
    return file;
}

int loadText(cMidiFile& file, const tBytes& data)
{
    const std::string text = hex(data);
    cMidiParserReadTextMem in(text.c_str());
    return file.load(&in);
}

TEST(MidiFileRoundTrip, CanonicalFilesComeBackFieldByField)
{
    std::mt19937 random(20261216);
    for (int i = 0; i < 10000; ++i) {
        const cMidiFile file = canonicalFile(random);
        cMidiFile back;
        ASSERT_EQ(load(back, save(file)), 0) << i;
        ASSERT_EQ(back, file) << i;
    }
}

// Damaged copies of saved files: whatever load accepts saves to a fixed point, and the binary and the hex-text
// stream of the same bytes give the same result and the same object.
TEST(MidiFileRoundTrip, AcceptedInputsReachAFixedPointAndBothStreamsAgree)
{
    std::mt19937 random(7);
    auto below = [&](size_t n) { return size_t(random() % n); };
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        // Short tracks: the damage, not the length, is what varies.
        tBytes data = save(canonicalFile(random, 12));
        for (size_t damage = below(4); damage > 0 && !data.empty(); --damage) {
            const size_t at = below(data.size());
            switch (below(4)) {
            case 0:
                data[at] = uint8_t(random());
                break;
            case 1:
                data.insert(data.begin() + long(at), uint8_t(random()));
                break;
            case 2:
                data.erase(data.begin() + long(at));
                break;
            default:
                data[at] = uint8_t(0x80 | random());
                break;
            }
        }
        cMidiFile binary, text;
        const int result = load(binary, data);
        ASSERT_TRUE(result == 0 || result == 2);
        ASSERT_EQ(loadText(text, data), result) << hex(data);
        ASSERT_EQ(text, binary) << hex(data);
        if (result != 0)
            continue;
        ++accepted;
        ASSERT_TRUE(savesToAFixedPoint(binary)) << hex(data);
    }
    // The damage must leave enough files readable for the property to say something.
    EXPECT_GT(accepted, 1000);
}

// A tempo or numerator of 0 read from a file is kept, and save leaves it out: the defaults come back one round later.
TEST(MidiFileRoundTrip, TempoAndNumeratorZeroTakeOneMoreRound)
{
    for (const char* meta : {"00FF5103000000", "00FF580400021808"}) {
        cMidiFile file;
        ASSERT_EQ(load(file, bytes(header(1) + track(std::string(meta) + "00FF2F00"))), 0);
        EXPECT_TRUE(file.fTempo == 0 || file.fTimeSigNumerator == 0);
        cMidiFile again;
        ASSERT_EQ(load(again, save(file)), 0);
        EXPECT_NE(save(again), save(file));
        EXPECT_TRUE(savesToAFixedPoint(file));
    }
}

} // namespace
