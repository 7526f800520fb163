#pragma once
// The beats database on disk: "MidiDb.csv" files of a resource domain, one record per line after a header line and
// a types line, the MIDI data as hex text in the last column. Used on the message thread.

#include "dravel/DravelMIDI/cDBTableBeats.h"

#include <string>

// Appends the records of every "MidiDb.csv" of the domain to table; cells that do not read give the defaults.
void parseBeatDBCSV(cDBTableBeats& table, const std::string& domain);
