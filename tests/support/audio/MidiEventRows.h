#pragma once
// MIDI events as the MIDI block tests write and compare them: frame offset, status and the two data bytes, the
// spare byte left 0; printed with the status in hexadecimal.

#include "tests/support/audio/BlockRunner.h"

#include <cstdio>
#include <ostream>
#include <vector>

namespace DravelTest {

struct cMidiEventRow
{
    int fTime;
    int fStatus;
    int fData1;
    int fData2;
    bool operator==(const cMidiEventRow&) const = default;
};

inline void PrintTo(const cMidiEventRow& e, std::ostream* os)
{
    char text[64];
    std::snprintf(text, sizeof text, "{%d, 0x%02X, %d, %d}", e.fTime, e.fStatus, e.fData1, e.fData2);
    *os << text;
}

inline std::vector<PlugWrap::cMidiEvent> midiEventsOfRows(const std::vector<cMidiEventRow>& rows)
{
    std::vector<PlugWrap::cMidiEvent> events;
    for (const cMidiEventRow& e : rows)
        events.push_back({e.fTime, static_cast<uint8_t>(e.fStatus), static_cast<uint8_t>(e.fData1),
                          static_cast<uint8_t>(e.fData2), 0});
    return events;
}

// What the probe heard from record `from` on.
inline std::vector<cMidiEventRow> midiRowsSince(const std::vector<cMidiRecord>& heard, size_t from)
{
    std::vector<cMidiEventRow> rows;
    for (size_t i = from; i < heard.size(); ++i)
        rows.push_back({heard[i].fOffset, heard[i].fStatus, heard[i].fData1, heard[i].fData2});
    return rows;
}

} // namespace DravelTest
