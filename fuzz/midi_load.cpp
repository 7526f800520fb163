// The MIDI file loader on outside data. The first byte chooses the stream: even, the rest is a binary file; odd,
// the rest is MIDI hex text. Load must answer 0 or 2 and never read outside its input; a file it accepts saves to
// a fixed point, and the other stream over the same bytes gives the same result and the same object.

#include "dravel/DravelMIDI/cMidiFile.h"
#include "tests/support/midi/MidiTestBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
    if (result == 0 && !MidiTest::savesToAFixedPoint(file))
        std::abort();
    return 0;
}
