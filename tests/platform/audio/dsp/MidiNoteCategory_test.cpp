#include "platform/audio/dsp/MidiNoteCategory.h"

#include <gtest/gtest.h>

namespace {

// The category table written out note by note, so that a shifted range boundary shows as the exact note.
TEST(MidiNoteCategory, AllNotesMatchTheTable)
{
    const int kExpected[128] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0..15
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, // 16..31: snare family from 26
        4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 1, 0, 0, // 32..47: kick 36, ride 45
        3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, // 48..63: hi-hat to 59, ride 60..63
        0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, // 64..79: toms 65..72
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 80..95
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 96..111
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 112..127
    };
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(midiNoteNumberToCategory(note), kExpected[note]) << "note " << note;
}

TEST(MidiNoteCategory, NumbersOutsideTheMidiRangeAreOther)
{
    for (int note : {-1, -36, 128, 164, 255, 1 << 30})
        EXPECT_EQ(midiNoteNumberToCategory(note), 0) << "note " << note;
}

} // namespace
