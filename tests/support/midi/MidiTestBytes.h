#pragma once
// Test vectors of MIDI files written as hex with spaces, chunks assembled around hand-written bodies, and the
// codec's load and save over memory.

#include "dravel/DravelMIDI/cMidiFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace MidiTest {

using tBytes = std::vector<unsigned char>;

// Hex digits with any spaces between them.
inline tBytes bytes(const std::string& hex)
{
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    tBytes out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex(const tBytes& data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(2 * data.size(), '0');
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return out;
}

inline std::string hex32(uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// A chunk of the given tag (hex) around a body written in hex.
inline std::string chunk(const std::string& tag, const std::string& body)
{
    return tag + hex32(uint32_t(bytes(body).size())) + body;
}

inline std::string track(const std::string& body)
{
    return chunk("4D54726B", body);
}

inline std::string header(int tracks, const char* division = "03C0", const char* format = "0000")
{
    char count[5];
    std::snprintf(count, sizeof count, "%04X", tracks);
    return std::string("4D546864 00000006 ") + format + " " + count + " " + division + " ";
}

// The default tempo and time signature as save writes them at the start of each track.
inline const std::string kTempoAndSignature = "00FF510307A120 00FF580404021808 ";

inline int load(cMidiFile& file, const tBytes& data)
{
    cMidiParserReadStreamMem in(int(data.size()), data.data());
    return file.load(&in);
}

inline tBytes save(const cMidiFile& file, eZVMidiSaveFlags flags = eZVMidiSaveFlags(0), const char* name = nullptr)
{
    tBytes out;
    cMidiParserWriteStreamMem stream(out);
    file.save(&stream, flags, name);
    return out;
}

// Whether save reaches its fixed point from a loaded file: save, load again with 0, save again gives the same
// bytes. A tempo or numerator of 0 is not written, so the next load reads the default in its place: such a file
// takes one more round.
inline bool savesToAFixedPoint(const cMidiFile& loaded)
{
    tBytes once = save(loaded);
    if (!loaded.fTracks.empty() && (loaded.fTempo == 0 || loaded.fTimeSigNumerator == 0)) {
        cMidiFile defaults;
        if (load(defaults, once) != 0 || defaults.fTempo == 0 || defaults.fTimeSigNumerator == 0)
            return false;
        once = save(defaults);
    }
    cMidiFile again;
    return load(again, once) == 0 && save(again) == once;
}

} // namespace MidiTest
