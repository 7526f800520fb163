#pragma once
// Field readers shared by the readers of master maps and MIDI rule tables: a header column found by its exact text,
// and the whole number a field starts with.

#include "platform/common/cCsvTable.h"

#include <string_view>

// True when the field holds exactly text: the same bytes and the same length (a NUL inside counts).
bool csvFieldIs(const tCsvField& field, std::string_view text);

// The first column of header whose text is exactly text (same bytes, same length); -1 when there is none.
int csvColumnOf(const tCsvRow& header, std::string_view text);

// The leading decimal digits of the field at (row, column), 0 when there are none or the column is -1; held at
// INT_MAX, so that a long number stays defined before the caller keeps its low bits.
int csvLeadingNumber(const cCsvTable& table, int row, int column);
