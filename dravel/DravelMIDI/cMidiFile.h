#pragma once
// cMidiFile: the one in-memory form of a Standard MIDI File (tempo, time signature, division and named tracks of
// channel messages) with its codec over the parser streams. It holds no threads and takes no locks; callers own
// their objects.

#include "dravel/DravelMIDI/MidiParserStreams.h"

#include <cstdint>
#include <string_view>
#include <vector>

enum eZVMidiSaveFlags
{
    kMidiSaveNoTrackNames = 1,
    kMidiSaveNoTempo = 2,
    kMidiSaveNoTimeSignature = 4,
    kMidiSaveFirstTrackName = 8
};

inline eZVMidiSaveFlags operator|(eZVMidiSaveFlags a, eZVMidiSaveFlags b)
{
    return eZVMidiSaveFlags(int(a) | int(b));
}

// One track: its name, the ticks from its last stored event to its end, and its channel messages as packed words
// (bits 0-31 delta, 32-39 status, 40-47 first data byte, 48-55 second data byte). The accessors below are the only
// place that knows the bit layout.
struct cMidiFileTrack
{
    static constexpr int kMaxNameLength = 127;

    char fName[kMaxNameLength + 1] = {};
    uint32_t endPadding = 0;
    std::vector<uint64_t> fEvents;

    static constexpr uint64_t makeEvent(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2)
    {
        return uint64_t(delta) | uint64_t(status) << 32 | uint64_t(data1) << 40 | uint64_t(data2) << 48;
    }
    static constexpr uint32_t delta(uint64_t event) { return uint32_t(event); }
    static constexpr uint8_t status(uint64_t event) { return uint8_t(event >> 32); }
    static constexpr uint8_t data1(uint64_t event) { return uint8_t(event >> 40); }
    static constexpr uint8_t data2(uint64_t event) { return uint8_t(event >> 48); }
    static constexpr uint64_t withDelta(uint64_t event, uint32_t delta) { return (event & ~0xFFFFFFFFull) | delta; }

    // Keeps at most kMaxNameLength bytes; the rest of the field is cleared.
    void setName(std::string_view name);
    std::string_view name() const;

    // Names compare as text: bytes after the terminator do not count.
    bool operator==(const cMidiFileTrack& other) const;
};

class cMidiFile
{
public:
    cMidiFile() = default;
    cMidiFile(const cMidiFile&) = default;
    cMidiFile& operator=(const cMidiFile&) = default;
    cMidiFile(cMidiFile&&) = default;
    cMidiFile& operator=(cMidiFile&&) = default;
    virtual ~cMidiFile() = default;

    // 0 on success, 2 when the stream holds no MIDI file the codec reads; after 2 the content is as far as the
    // load came. The object is reset to the defaults first.
    int load(iMidiParserReadStream* stream);
    // 0 on success, 1 for a null stream. firstTrackName (a NUL-terminated string) names the first track under
    // kMidiSaveFirstTrackName.
    int save(iMidiParserWriteStream* stream, eZVMidiSaveFlags flags = eZVMidiSaveFlags(0),
             const void* firstTrackName = nullptr) const;

    bool containsAnyNoteOns() const;
    // Merges two or more tracks into one by absolute tick, keeping the channels whose bit of channelMask is set;
    // removeDoubles drops an event equal to the last merged one at the same tick.
    void convertToFormat0(unsigned int channelMask, bool removeDoubles);
    // Appends copies of other's tracks that hold events; tempo, time signature and division stay.
    void addTracksFrom(const cMidiFile& other);

    bool operator==(const cMidiFile& other) const = default;

    uint16_t fDivision = 960;
    int32_t fTempo = 500000;
    int32_t fTimeSigNumerator = 4;
    int32_t fTimeSigDenominatorExponent = 2;
    int32_t fClocksPerClick = 24;
    int32_t fThirtySecondsPerQuarter = 8;
    std::vector<cMidiFileTrack> fTracks;
};
