// The beats database file on outside data: the bytes are a "MidiDb.csv" of the "user" domain of a private home.
// Reading never reports, every float read is finite, and the records written out and read again are the same
// records (floats as "%f" keeps them, MIDI data by its saved bytes); recordings without a product id are not
// written, so they are left out of the comparison.

#include "dravel/DravelMIDI/BeatsCsv.h"
#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "fuzz/FuzzGlobals.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string fuzzMidiHex(const cMidiFile& file)
{
    std::vector<char> hex;
    cMidiParserWriteTextMem out(hex);
    file.save(&out);
    return std::string(hex.begin(), hex.end());
}

bool fuzzSameFloat(float written, float read)
{
    return std::fabs(double(written) - double(read)) <= 5e-7 + std::fabs(double(written)) * 1e-6;
}

bool fuzzSameRecord(const cDBRowBeats& a, const cDBRowBeats& b)
{
    return a.FileName == b.FileName && a.Group == b.Group && a.Variant == b.Variant &&
           a.IsMainVariant == b.IsMainVariant && a.Library == b.Library && a.ProductId == b.ProductId &&
           a.Category == b.Category && a.TimeSign == b.TimeSign && fuzzSameFloat(a.Tempo, b.Tempo) &&
           a.IsBeat == b.IsBeat && a.IsFill == b.IsFill && fuzzSameFloat(a.Swing, b.Swing) &&
           fuzzSameFloat(a.Complexity, b.Complexity) && fuzzSameFloat(a.Intensity, b.Intensity) &&
           a.HH_Type == b.HH_Type && a.SN_Type == b.SN_Type && a.HH_Vel == b.HH_Vel && a.SN_Vel == b.SN_Vel &&
           a.KK_Vel == b.KK_Vel && a.MidiMD5 == b.MidiMD5 && fuzzMidiHex(a.MidiData) == fuzzMidiHex(b.MidiData);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cFuzzGlobals home;
    home.globals->saveTextResource("user", "MidiDb.csv", true, std::string(reinterpret_cast<const char*>(data), size),
                                   false);
    cDBTableBeats first;
    parseBeatDBCSV(first, "user");
    for (const cDBRowBeats& r : first.fRows)
        for (float v : {r.Tempo, r.Swing, r.Complexity, r.Intensity})
            if (!std::isfinite(v))
                std::abort();

    first.writeMidiDbCSV("user", "MidiDb.csv", false);
    cDBTableBeats again;
    parseBeatDBCSV(again, "user");
    size_t next = 0;
    for (const cDBRowBeats& r : first.fRows) {
        if (r.ProductId.empty() && r.Library == "Recording")
            continue;
        if (next >= again.fRows.size() || !fuzzSameRecord(r, again.fRows[next++]))
            std::abort();
    }
    if (next != again.fRows.size())
        std::abort();
    return 0;
}
