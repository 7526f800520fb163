// The MIDI file loader on outside data. The first byte chooses the stream: even, the rest is a binary file; odd,
// the rest is MIDI hex text. Load must answer 0 or 2 and never read outside its input; a file it accepts saves to
// a fixed point, and the other stream over the same bytes gives the same result and the same object. An accepted
// file also goes through the conversions: its pattern is in sortseq order with no event beyond its length, and its
// Lua form, passed through a fresh Lua state, reads back as the same file but for a microsecond of tempo.

#include "dravel/DravelMIDI/DravelMIDIUtils.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/midi/MidiTestBytes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void checkConversions(const cMidiFile& file)
{
    cMidiPlayerData pattern;
    MidiFileToMidiPlayerData(file, pattern);
    for (int i = 0; i < pattern.count; ++i)
        if (pattern.events[i].position > pattern.LengthPPQ ||
            (i > 0 && sortseq(pattern.events[i], pattern.events[i - 1])))
            std::abort();

    Diluculum::LuaValueMap table;
    MidiFileToLuaTable(file, table);
    Diluculum::LuaState lua;
    lua.setGlobal("file", table);
    Diluculum::LuaValueMap back = lua.getGlobal("file").asTable();
    cMidiFile again;
    // The Lua form's denominators run from 1 to 256; a file's exponent may be any byte.
    const bool denominatorInRange = file.fTimeSigDenominatorExponent >= 0 && file.fTimeSigDenominatorExponent <= 8;
    try {
        LuaTableToMidiFile(back, again);
    } catch (const std::runtime_error& e) {
        if (denominatorInRange || std::strcmp(e.what(), "LuaTableToMidiFile() Invalid Timesign Divisor") != 0)
            std::abort();
        return;
    }
    if (!denominatorInRange)
        std::abort();
    const int32_t tempo = file.fTempo == 0 ? 500000 : file.fTempo;
    if (std::abs(int64_t(again.fTempo) - tempo) > 1)
        std::abort();
    again.fTempo = file.fTempo;
    if (!(again == file))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool asText = data[0] & 1;
    ++data;
    --size;
    MidiTest::tBytes bytes;
    cMidiFile file;
    int result = 0;
    if (asText) {
        // The text ends at the input's end (or its first NUL); the stream reads only through the terminator.
        const std::string text(reinterpret_cast<const char*>(data), size);
        cMidiParserReadTextMem in(text.c_str());
        result = file.load(&in);
        cMidiParserReadTextMem copy(text.c_str());
        for (int i = copy.getsize(); i > 0; --i)
            bytes.push_back(uint8_t(copy.getc()));
        cMidiFile binary;
        if (MidiTest::load(binary, bytes) != result || !(binary == file))
            std::abort();
    } else {
        // An exact-size copy, so that a read past the end is a sanitizer report.
        bytes.assign(data, data + size);
        result = MidiTest::load(file, bytes);
        const std::string text = MidiTest::hex(bytes);
        cMidiParserReadTextMem in(text.c_str());
        cMidiFile fromText;
        if (fromText.load(&in) != result || !(fromText == file))
            std::abort();
    }
    if (result != 0 && result != 2)
        std::abort();
    // Every stored event took at least two bytes of the input, but for the one the data ended in.
    size_t events = 0;
    for (const cMidiFileTrack& track : file.fTracks)
        events += track.fEvents.size();
    if (events > bytes.size() / 2 + 1)
        std::abort();
    if (result != 0)
        return 0;
    if (!MidiTest::savesToAFixedPoint(file))
        std::abort();
    checkConversions(file);
    return 0;
}
