#pragma once
// cMidiAnalyzeBeat: the groove analysis of a drum file's first 4/4 bar (swing, complexity, intensity, the
// time-keeping cymbal, the snare playing and per drum category the hit grid), built entirely by its constructor;
// getBitGrid packs one category's grid for the beats database. Plain values, no threads.

#include "dravel/DravelMIDI/cMidiFile.h"

#include <cstdint>
#include <string_view>

struct cMidiAnalyzeGridSlot
{
    bool fHit = false;
    int32_t fOffset = 0; // ticks from the exact step position (1920 per quarter note); negative when early
};

// The eight counters of one group of notes (on-beat or off-beat).
struct cMidiAnalyzeStatistics
{
    int32_t fNotes = 0;
    int32_t fVelocitySum = 0;
    int32_t fOffsetSum = 0;
    int32_t fNotes60to63 = 0;
    int32_t fNotes54to59 = 0;
    int32_t fNotes48to53 = 0;
    int32_t fNotes37to44Not42 = 0;
    int32_t fNotes42 = 0;
};

class cMidiAnalyzeBeat
{
public:
    static constexpr int kCategories = 6;
    static constexpr int kMaxSteps = 24;

    // steps is clamped into 1..kMaxSteps, a divisor below 1 counts as 1; callers pass 16 and 2.
    cMidiAnalyzeBeat(const cMidiFile& file, int steps, int divisor);

    bool fValid = false; // the fields below hold data only when true
    cMidiAnalyzeStatistics fOnBeat;
    cMidiAnalyzeStatistics fOffBeat;
    // Indexed by midiNoteNumberToCategory, then by step; only the first steps are used.
    cMidiAnalyzeGridSlot fGrid[kCategories][kMaxSteps] = {};
    float fSwing = 0.0f;
    float fComplexity = 0.0f;
    float fIntensity = 0.0f;
    int32_t fHHType = 0;
    int32_t fSNType = 0;

    // The hit grids the beats database keeps (getBitGrid): the ride's for a ride groove, else the hi-hat's; the
    // snare's; the kick's.
    uint32_t hiHatBitGrid() const;
    uint32_t snareBitGrid() const;
    uint32_t kickBitGrid() const;
};

// The hits of 16 steps, step k at bit 23 - k - ceil(k / 2), the layout stored grids use.
int getBitGrid(const cMidiAnalyzeGridSlot* steps);

// The words the scripts exchange for the hi-hat and snare type numbers; the last of each is a groove without
// analysis data.
inline constexpr std::string_view kHHTypeWords[] = {"HH", "OpenHH", "Ride", "NoData"};
inline constexpr std::string_view kSNTypeWords[] = {"Snare", "SideStick", "NoData"};
