// MIDI hex text from a model value saved through a script's filter map in per-event mode, as the window does
// before writing such a file: the first byte gives up to seven key-map settings (an input note byte and an entry
// byte each), the rest is the text. The pass may only drop events of the first track and put the kept ones on
// channel 1 at their old ticks; the other tracks stay as they were and the file still saves.

#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"
#include "fuzz/ByteReader.h"
#include "platform/common/model/ModelStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string hexFilterMasterMap()
{
    std::string csv = "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\n-,-,-\n";
    for (int k = 0; k < 48; ++k)
        csv += std::to_string(30 + k) + ",KPS_Snare,60\n";
    return csv;
}

// Absolute ticks of the track's events, in 64 bits so that no sum wraps.
std::vector<uint64_t> hexFilterTicks(const cMidiFileTrack& track)
{
    std::vector<uint64_t> ticks;
    uint64_t tick = 0;
    for (uint64_t e : track.fEvents)
        ticks.push_back(tick += cMidiFileTrack::delta(e));
    return ticks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Model::pStore store = ModelStore_createInstance(4096);
    static const std::string masterMap = hexFilterMasterMap();
    FuzzByteReader in(data, size);
    const int settings = in.byte() % 8;
    cMidiFilterMapWithModel map(store, "FuzzHex_", masterMap.c_str());
    size_t used = 1;
    for (int k = 0; k < settings; ++k, used += 2) {
        const std::string name = "FuzzHex_MAP_KeyMap_" + std::to_string(1000 + in.byte() % 128).substr(1);
        store->setFloat(store->nameToId(name.c_str()), static_cast<float>(in.byte()));
    }
    map.deliverChanges();
    const std::string text(reinterpret_cast<const char*>(data) + std::min(used, size), size - std::min(used, size));

    cMidiFile file;
    cMidiParserReadTextMem hex(text.c_str());
    file.load(&hex);
    const cMidiFile before = file;
    processFirstTrackEvents(map.filter(), file, 0, true);

    if (file.fTracks.size() != before.fTracks.size())
        std::abort();
    if (!file.fTracks.empty()) {
        const std::vector<uint64_t> was = hexFilterTicks(before.fTracks[0]);
        const std::vector<uint64_t> now = hexFilterTicks(file.fTracks[0]);
        if (now.size() > was.size() || (!now.empty() && now.back() > was.back()))
            std::abort();
        for (size_t i = 1; i < now.size(); ++i)
            if (now[i] < now[i - 1])
                std::abort();
        for (uint64_t e : file.fTracks[0].fEvents)
            if ((cMidiFileTrack::status(e) & 0x0F) != 0)
                std::abort();
        for (size_t t = 1; t < file.fTracks.size(); ++t)
            if (!(file.fTracks[t] == before.fTracks[t]))
                std::abort();
    }
    std::vector<unsigned char> bytes;
    cMidiParserWriteStreamMem out(bytes);
    if (file.save(&out) != 0 || bytes.empty())
        std::abort();
    return 0;
}
