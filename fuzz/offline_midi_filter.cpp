// The offline MIDI filter on hostile settings, time signatures, lengths and events. The input is, per setting, a
// choice byte (and for some choices a value byte), then numerator and denominator bytes, a length choice and
// events of a 2-byte position choice plus status, note and velocity, put in position order as callers hand them
// over. The call must end with its events in position order, within 0..length when they came within it (a
// refused call leaves them as they came), and without a time shift (which rotates notes across the loop) or a
// swing (whose curve is not monotonic beyond amounts of about 0.82) every output note-on has a later note-off
// when every input note-on had one within the length.

#include "dravel/DravelMIDI/OfflineMidiFilter.h"
#include "fuzz/ByteReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

float fuzzSetting(FuzzByteReader& reader, float fallback)
{
    const float inf = std::numeric_limits<float>::infinity();
    switch (reader.byte() % 10) {
    case 0:
        return fallback;
    case 1:
        return std::numeric_limits<float>::quiet_NaN();
    case 2:
        return inf;
    case 3:
        return -inf;
    case 4:
        return 1e30f;
    case 5:
        return -1e30f;
    case 6:
        return 0.0f;
    case 7:
        return float(reader.byte()); // masks, Trans values, seeds
    case 8:
        return reader.number();
    default:
        return float(reader.byte()) / 255.0f;
    }
}

// Every note-on has a note-off of its channel and note after it.
bool fuzzNotesEnd(const std::vector<cZVSequencerEvent>& events)
{
    std::vector<int> open(16 * 256, 0);
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
        const int key = (e->status & 0x0F) * 256 + e->data1;
        if ((e->status & 0xF0) == 0x80)
            open[size_t(key)] = 1;
        else if ((e->status & 0xF0) == 0x90 && open[size_t(key)] == 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader reader(data, size);
    float settings[50];
    for (size_t i = 0; i < 50; ++i)
        settings[i] = fuzzSetting(reader, kOfflineMidiFilterSettings[i].defaultValue);
    const int numerator = reader.byte() % 306 - 5;
    const int denominator = reader.byte() % 306 - 5;
    const int lengthChoice = reader.byte();
    float length = lengthChoice % 4 == 0 ? reader.number() : float(reader.byte() * 128);
    std::vector<cZVSequencerEvent> events;
    while (reader.more() && events.size() < 2000) {
        const int high = reader.byte(), low = reader.byte();
        const int position = high == 255 ? int(reader.word()) : (high * 256 + low) / 4;
        const auto status = uint8_t(reader.byte());
        const auto note = uint8_t(reader.byte());
        const auto velocity = uint8_t(reader.byte());
        events.push_back({position, status, note, velocity, 0});
    }
    // Callers hand the list over in position order (an early refusal leaves it as it came).
    std::stable_sort(events.begin(), events.end(),
                     [](const cZVSequencerEvent& a, const cZVSequencerEvent& b) { return a.position < b.position; });
    const bool notesEnded = fuzzNotesEnd(events);
    const float lengthBefore = length;
    const bool inRange = std::all_of(events.begin(), events.end(), [&](const cZVSequencerEvent& e) {
        return e.position >= 0 && float(e.position) <= lengthBefore;
    });

    OfflineMidiFilterProcess(length, events, settings, numerator, denominator);

    for (size_t i = 0; i < events.size(); ++i)
        if ((inRange && (events[i].position < 0 || float(events[i].position) > length)) ||
            (i > 0 && events[i].position < events[i - 1].position))
            std::abort();
    const auto on = [&](int i) { return std::isfinite(settings[i]) && settings[i] != 0; };
    if (inRange && notesEnded && !on(23) && !on(14) && !fuzzNotesEnd(events))
        std::abort();
    return 0;
}
