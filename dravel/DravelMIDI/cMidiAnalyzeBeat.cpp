/*
 * Turns the first bar of a drum file into groove figures. The constructor flattens the file to
 * player events, snaps each note-on to its nearest step, counts it as on-beat or off-beat and
 * derives the figures from those totals; without events it leaves fValid false. The grid it fills
 * is packed into bit masks on request, where a category without hits gives 0.
 */
#include "dravel/DravelMIDI/cMidiAnalyzeBeat.h"

#include "dravel/DravelMIDI/DravelMIDIUtils.h"

#include <algorithm>

namespace {

void countAnalyzedNote(cMidiAnalyzeStatistics& group, int note, int velocity, int offset)
{
    ++group.fNotes;
    group.fVelocitySum += velocity;
    group.fOffsetSum += offset;
    // The test for 42 must come before the range 37 to 44, which contains it.
    if (note >= 60 && note <= 63)
        ++group.fNotes60to63;
    else if (note >= 54 && note <= 59)
        ++group.fNotes54to59;
    else if (note >= 48 && note <= 53)
        ++group.fNotes48to53;
    else if (note == 42)
        ++group.fNotes42;
    else if (note >= 37 && note <= 44)
        ++group.fNotes37to44Not42;
}

} // namespace

cMidiAnalyzeBeat::cMidiAnalyzeBeat(const cMidiFile& file, int steps, int divisor)
{
    steps = std::clamp(steps, 1, kMaxSteps);
    divisor = std::max(divisor, 1);
    const float stepLength = float(7680 / steps);

    cMidiPlayerData pattern;
    MidiFileToMidiPlayerData(file, pattern);
    if (pattern.count == 0)
        return;

    for (int i = 0; i < pattern.count; ++i) {
        const cZVSequencerEvent& event = pattern.events[i];
        if ((event.status & 0xF0) != 0x90)
            continue;
        // With 16 steps a step is 480 ticks: position 470 gives step 1 with offset -10, while 7450
        // rounds to step 16 and is dropped, not wrapped to step 0.
        const int step = int(float(event.position) / stepLength + 0.5f);
        if (step < 0 || step >= steps)
            continue;
        const int offset = int(float(event.position) - float(step) * stepLength);
        cMidiAnalyzeGridSlot& slot = fGrid[midiNoteNumberToCategory(event.data1)][step];
        slot.fHit = true;
        slot.fOffset = offset;
        countAnalyzedNote(step % divisor == 0 ? fOnBeat : fOffBeat, event.data1, event.data2, offset);
    }

    // A mean off-beat delay of 80 ticks on 480-tick steps gives 0.667; 0.5 is straight.
    fSwing = fOffBeat.fNotes > 0 ? float(fOffBeat.fOffsetSum) / float(fOffBeat.fNotes) / stepLength + 0.5f : 0.5f;
    fComplexity =
        fOffBeat.fNotes > 0 ? float(fOffBeat.fNotes) / float(std::max(fOnBeat.fNotes, fOffBeat.fNotes)) : 0.0f;
    const int notes = fOnBeat.fNotes + fOffBeat.fNotes;
    const float meanVelocity =
        notes > 0 ? float(fOnBeat.fVelocitySum + fOffBeat.fVelocitySum) / float(notes) / 127.0f : 0.0f;
    // Ten notes at mean velocity 127 give (0.5 + 1) * 0.5 = 0.75; beyond 20 notes the count adds
    // no more.
    fIntensity = (float(std::min(notes, 20)) / 20.0f + meanVelocity) * 0.5f;

    const int ride = fOnBeat.fNotes60to63 + fOffBeat.fNotes60to63;
    const int open = fOnBeat.fNotes54to59 + fOffBeat.fNotes54to59;
    const int closed = fOnBeat.fNotes48to53 + fOffBeat.fNotes48to53;
    // When ride and open tie above closed, open wins; closed wins its ties with either.
    fHHType = ride > open && ride > closed ? 2 : open >= ride && open > closed ? 1 : 0;
    const int snare = fOnBeat.fNotes37to44Not42 + fOffBeat.fNotes37to44Not42;
    const int sideStick = fOnBeat.fNotes42 + fOffBeat.fNotes42;
    fSNType = snare > sideStick ? 0 : 1;
    fValid = true;
}

int getBitGrid(const cMidiAnalyzeGridSlot* steps)
{
    int bits = 0;
    // Steps 0, 1, 2, 3 and 15 land on bits 23, 21, 20, 18 and 0. The pointer must lead to at least
    // 16 slots.
    for (int k = 0; k < 16; ++k)
        if (steps[k].fHit)
            bits |= 1 << (23 - k - (k + 1) / 2);
    return bits;
}

uint32_t cMidiAnalyzeBeat::hiHatBitGrid() const
{
    return uint32_t(getBitGrid(fGrid[fHHType == 2 ? 1 : 3]));
}

uint32_t cMidiAnalyzeBeat::snareBitGrid() const
{
    return uint32_t(getBitGrid(fGrid[4]));
}

uint32_t cMidiAnalyzeBeat::kickBitGrid() const
{
    return uint32_t(getBitGrid(fGrid[5]));
}
