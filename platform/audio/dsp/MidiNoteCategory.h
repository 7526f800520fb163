#pragma once

// The drum category of a MIDI note number, shared by the groove analysis, the offline MIDI filter and the GUI's
// drawing of MIDI data, so that all three sort notes alike: 0 cymbals and anything else, 1 ride, 2 toms,
// 3 hi-hat, 4 snare, 5 kick.

int midiNoteNumberToCategory(int note);
