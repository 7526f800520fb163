/*
 * Reads and writes Standard MIDI Files and merges or appends their tracks. load runs loadFrom,
 * which checks the header and hands each track chunk to loadTrackEvents; there channel messages
 * become packed events, the name, tempo and time signature go to fields, and other meta and system
 * data is skipped. save rebuilds those meta events from the fields and collects each track in a
 * buffer first, as its length precedes it. Deltas count from the previous stored event, so code
 * that drops an event has to carry its time on to the next one.
 */
#include "dravel/DravelMIDI/cMidiFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kFormatError = 2;

// The loader's view of its stream. Instantiated for the final memory streams, whose inline members then need no
// virtual call per byte, and for the interface.
template <class tStream> class cReader
{
public:
    explicit cReader(tStream& stream) : fStream(stream), fSize(stream.getsize()) {}

    int size() const { return fSize; }
    int tell() { return fStream.tell(); }
    int peek() { return fStream.peekc(); }
    uint8_t get() { return uint8_t(fStream.getc()); }

    uint32_t big(int bytes)
    {
        // Most significant byte first: 0x07 0xA1 0x20 gives 500000.
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | get();
        return value;
    }

    // Any number of continuation bytes, accumulated in 32 bits; a read past the end gives 0 and ends it.
    uint32_t vlq()
    {
        uint32_t value = 0;
        uint8_t byte = 0;
        do {
            byte = get();
            value = value << 7 | (byte & 0x7F);
        } while (byte & 0x80);
        return value;
    }

    // Stops at the end of the data: a length that runs past it is left to the read-limit checks.
    void skip(uint32_t count)
    {
        const int64_t left = int64_t(fSize) - tell();
        for (int64_t n = std::min<int64_t>(count, std::max<int64_t>(left, 0)); n > 0; --n)
            get();
    }

    bool tag(const char (&expected)[5])
    {
        // All four bytes are read even after a mismatch, so the chunk length comes next in either
        // case.
        bool same = true;
        for (int i = 0; i < 4; ++i)
            same &= get() == uint8_t(expected[i]);
        return same;
    }

private:
    tStream& fStream;
    int fSize;
};

// Reads one track chunk's events after its length; 0 when its end-of-track event ends the chunk exactly.
template <class tStream>
int loadTrackEvents(cReader<tStream>& in, int64_t chunkEnd, cMidiFile& file, cMidiFileTrack& track)
{
    // A chunk length may reach past the data, so reading is bounded by whichever ends first.
    const int64_t limit = std::min<int64_t>(chunkEnd, in.size());
    if (in.tell() >= limit)
        return kFormatError;
    // Every event but the one the data ends in takes two bytes or more: one allocation, where growing by doubling
    // would copy the list and touch fresh pages at every step.
    track.fEvents.reserve(size_t(limit - in.tell()) / 2 + 1);
    // Within a track the first name, tempo and time signature count. The last two belong to the
    // file, so a later track that carries one replaces the value of an earlier track.
    bool haveName = false;
    bool haveTempo = false;
    bool haveTimeSignature = false;
    uint32_t delta = 0;
    uint8_t running = 0;
    for (;;) {
        // Adds up rather than assigns: the time before skipped meta or system events goes to the
        // next stored event. A text event after 10 ticks and a note 5 ticks later store the note
        // with delta 15.
        delta += in.vlq();
        uint8_t status = running;
        // A byte without the high bit is already data and reuses the running status. System
        // messages 0xF0 to 0xF7 cancel that status, while 0xFF leaves it in force, so channel data
        // may resume without a status byte after a meta event.
        if (in.peek() & 0x80) {
            status = in.get();
            if (status < 0xF0)
                running = status;
            else if (status <= 0xF7)
                running = 0;
        }
        if (status < 0xF0) {
            // Data bytes are 7-bit: files that carry 0xFF velocities must not reach 128-entry tables beyond their end.
            const uint8_t data1 = in.get() & 0x7F;
            // The mask matches 0xC0 to 0xDF, program change and channel pressure, which carry a
            // single data byte.
            const bool oneDataByte = (status & 0xE0) == 0xC0;
            const uint8_t data2 = oneDataByte ? 0 : in.get() & 0x7F;
            // A note-on with velocity 0 means note-off. Storing it as one lets containsAnyNoteOns
            // test the status alone.
            if ((status & 0xF0) == 0x90 && data2 == 0)
                status = uint8_t(0x80 | (status & 0x0F));
            track.fEvents.push_back(cMidiFileTrack::makeEvent(delta, status, data1, data2));
            delta = 0;
        } else if (status == 0xF0) {
            in.skip(in.vlq());
        } else if (status == 0xF1 || status == 0xF3) {
            in.skip(1);
        } else if (status == 0xF2) {
            in.skip(2);
        } else if (status == 0xFF) {
            const uint8_t type = in.get();
            uint32_t length = in.vlq();
            // Nothing after the length is consumed, so the chunk has to end right here; leftover
            // bytes make the load fail.
            if (type == 0x2F) {
                track.endPadding = delta;
                return in.tell() == chunkEnd ? 0 : kFormatError;
            }
            if (type == 0x03 && !haveName && length != 0) {
                haveName = true;
                char name[cMidiFileTrack::kMaxNameLength];
                const uint32_t kept = std::min<uint32_t>(length, cMidiFileTrack::kMaxNameLength);
                for (uint32_t i = 0; i < kept; ++i)
                    name[i] = char(in.get());
                track.setName(std::string_view(name, kept));
                // The part of the name not kept stays in length and is skipped below: of 200
                // bytes, 127 are stored and 73 skipped.
                length -= kept;
            } else if (type == 0x51 && !haveTempo && length >= 3) {
                haveTempo = true;
                file.fTempo = int32_t(in.big(3));
                length -= 3;
            } else if (type == 0x58 && !haveTimeSignature && length >= 4) {
                haveTimeSignature = true;
                file.fTimeSigNumerator = in.get();
                file.fTimeSigDenominatorExponent = in.get();
                file.fClocksPerClick = in.get();
                file.fThirtySecondsPerQuarter = in.get();
                length -= 4;
            }
            in.skip(length);
        }
        // A track that reaches its limit without an end-of-track event is refused.
        if (in.tell() >= limit)
            return kFormatError;
    }
}

template <class tStream> int loadFrom(tStream& stream, cMidiFile& file)
{
    cReader<tStream> in(stream);
    // A header cut short would otherwise read as zeros and pass for a file without tracks.
    if (in.size() < 14 || !in.tag("MThd"))
        return kFormatError;
    const uint32_t headerLength = in.big(4);
    if (headerLength < 6 || 8 + int64_t(headerLength) > in.size())
        return kFormatError;
    in.big(2); // the format word: the track chunks say what the file holds
    const uint16_t trackCount = uint16_t(in.big(2));
    file.fDivision = uint16_t(in.big(2));
    in.skip(headerLength - 6);
    file.fTracks.resize(trackCount);
    for (cMidiFileTrack& track : file.fTracks) {
        // Chunks of other types are skipped by their length; each takes at least its 8 header bytes.
        for (;;) {
            if (in.tell() >= in.size())
                return kFormatError;
            const bool isTrack = in.tag("MTrk");
            const uint32_t length = in.big(4);
            if (isTrack) {
                if (const int result = loadTrackEvents(in, int64_t(in.tell()) + length, file, track))
                    return result;
                break;
            }
            in.skip(length);
        }
    }
    return 0;
}

// Up to five bytes: the five-byte form holds every 32-bit value.
void writeVlq(iMidiParserWriteStream& out, uint32_t value)
{
    // Skips leading zero groups but still writes the last one: 200 becomes 0x81 0x48, and 0 a
    // single zero byte.
    int shift = 28;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        out.putc(uint8_t(0x80 | ((value >> shift) & 0x7F)));
    out.putc(uint8_t(value & 0x7F));
}

void writeBig(iMidiParserWriteStream& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.putc(uint8_t(value >> (8 * i)));
}

void writeBytes(iMidiParserWriteStream& out, const void* bytes, size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
        out.putc(p[i]);
}

} // namespace

void cMidiFileTrack::setName(std::string_view name)
{
    // name must not point into fName, which is cleared before the copy. The field has one byte
    // more than the limit, so a terminating zero remains.
    const size_t kept = std::min<size_t>(name.size(), kMaxNameLength);
    std::memset(fName, 0, sizeof fName);
    std::memcpy(fName, name.data(), kept);
}

std::string_view cMidiFileTrack::name() const
{
    return std::string_view(fName, strnlen(fName, sizeof fName));
}

bool cMidiFileTrack::operator==(const cMidiFileTrack& other) const
{
    return name() == other.name() && endPadding == other.endPadding && fEvents == other.fEvents;
}

int cMidiFile::load(iMidiParserReadStream* stream)
{
    *this = cMidiFile();
    if (!stream)
        return kFormatError;
    if (auto* memory = dynamic_cast<cMidiParserReadStreamMem*>(stream))
        return loadFrom(*memory, *this);
    if (auto* text = dynamic_cast<cMidiParserReadTextMem*>(stream))
        return loadFrom(*text, *this);
    return loadFrom(*stream, *this);
}

int cMidiFile::save(iMidiParserWriteStream* stream, eZVMidiSaveFlags flags, const void* firstTrackName) const
{
    if (!stream)
        return 1;
    iMidiParserWriteStream& out = *stream;
    // The explicit count is needed because of the zero bytes in the literal; its last four bytes
    // are the header length 6.
    writeBytes(out, "MThd\0\0\0\6", 8);
    // Format 1 for several tracks: strict readers refuse a format-0 file with more than one track.
    writeBig(out, fTracks.size() > 1 ? 1 : 0, 2);
    writeBig(out, uint32_t(fTracks.size()), 2);
    writeBig(out, fDivision, 2);
    std::vector<unsigned char> body;
    for (size_t t = 0; t < fTracks.size(); ++t) {
        const cMidiFileTrack& track = fTracks[t];
        body.clear();
        cMidiParserWriteStreamMem chunk(body);
        if (!(flags & kMidiSaveNoTrackNames)) {
            const bool given = t == 0 && (flags & kMidiSaveFirstTrackName) && firstTrackName;
            const std::string_view name =
                given ? std::string_view(static_cast<const char*>(firstTrackName)) : track.name();
            if (!name.empty()) {
                writeBytes(chunk, "\0\xFF\x03", 3);
                writeVlq(chunk, uint32_t(name.size()));
                writeBytes(chunk, name.data(), name.size());
            }
        }
        // A tempo of 0 leaves the event out; loading such a file gives the default of 500000, not
        // 0.
        if (!(flags & kMidiSaveNoTempo) && fTempo != 0) {
            writeBytes(chunk, "\0\xFF\x51\x03", 4);
            writeBig(chunk, uint32_t(fTempo), 3);
        }
        if (!(flags & kMidiSaveNoTimeSignature) && fTimeSigNumerator != 0) {
            writeBytes(chunk, "\0\xFF\x58\x04", 4);
            for (int32_t v :
                 {fTimeSigNumerator, fTimeSigDenominatorExponent, fClocksPerClick, fThirtySecondsPerQuarter})
                chunk.putc(uint8_t(v));
        }
        uint32_t pending = 0;
        uint8_t lastStatus = 0;
        for (uint64_t event : track.fEvents) {
            pending += cMidiFileTrack::delta(event);
            const uint8_t status = cMidiFileTrack::status(event);
            // Only channel messages are written. Loading stores status 0 for data bytes that no
            // status precedes; such an event is passed over here, and pending keeps its ticks for
            // the next one written.
            if (status < 0x80 || status > 0xEF)
                continue;
            writeVlq(chunk, pending);
            // Running status: a repeated status byte is omitted. lastStatus starts at 0 for each
            // track, so the first event written carries its own.
            if (status != lastStatus)
                chunk.putc(status);
            lastStatus = status;
            chunk.putc(cMidiFileTrack::data1(event));
            if ((status & 0xE0) != 0xC0)
                chunk.putc(cMidiFileTrack::data2(event));
            pending = 0;
        }
        writeVlq(chunk, track.endPadding);
        writeBytes(chunk, "\xFF\x2F\0", 3);
        writeBytes(out, "MTrk", 4);
        writeBig(out, uint32_t(body.size()), 4);
        writeBytes(out, body.data(), body.size());
    }
    return 0;
}

bool cMidiFile::containsAnyNoteOns() const
{
    for (const cMidiFileTrack& track : fTracks)
        for (uint64_t event : track.fEvents)
            if ((cMidiFileTrack::status(event) & 0xF0) == 0x90)
                return true;
    return false;
}

// Each track has a cursor on its next event. A pass over the tracks takes what falls on tick, then
// tick jumps to the earliest event left, so events on one tick keep the order of their tracks.
// With fewer than two tracks nothing is changed, and channelMask is not applied either.
void cMidiFile::convertToFormat0(unsigned int channelMask, bool removeDoubles)
{
    if (fTracks.size() < 2)
        return;
    struct cCursor
    {
        size_t fNext = 0;
        uint64_t fTick = 0; // absolute tick of the event at fNext
    };
    std::vector<cCursor> cursors(fTracks.size());
    for (size_t t = 0; t < fTracks.size(); ++t)
        if (!fTracks[t].fEvents.empty())
            cursors[t].fTick = cMidiFileTrack::delta(fTracks[t].fEvents[0]);
    cMidiFileTrack merged;
    merged.setName(fTracks[0].name());
    bool wroteAny = false;
    uint64_t lastTick = 0;
    uint64_t lastEvent = 0;
    uint64_t tick = 0;
    for (;;) {
        for (size_t t = 0; t < fTracks.size(); ++t) {
            const std::vector<uint64_t>& events = fTracks[t].fEvents;
            cCursor& cursor = cursors[t];
            while (cursor.fNext < events.size() && cursor.fTick == tick) {
                const uint64_t event = events[cursor.fNext];
                // The low status nibble picks the mask bit: a mask of 0x200 keeps only nibble 9.
                const bool kept = (channelMask >> (cMidiFileTrack::status(event) & 0x0F)) & 1;
                // Deltas are cleared for the comparison because equal messages from different
                // tracks can have different ones. Only the last merged event counts: a repeat with
                // another merged event in between stays.
                const bool isDouble = wroteAny && lastTick == tick &&
                                      cMidiFileTrack::withDelta(event, 0) == cMidiFileTrack::withDelta(lastEvent, 0);
                if (kept && !(removeDoubles && isDouble)) {
                    // The delta is measured from the last merged event: with events at 100, 150
                    // and 200 and the middle one dropped, the last gets delta 100.
                    merged.fEvents.push_back(cMidiFileTrack::withDelta(event, uint32_t(tick - lastTick)));
                    wroteAny = true;
                    lastTick = tick;
                    lastEvent = event;
                }
                if (++cursor.fNext < events.size())
                    cursor.fTick += cMidiFileTrack::delta(events[cursor.fNext]);
            }
        }
        bool any = false;
        uint64_t next = 0;
        for (size_t t = 0; t < fTracks.size(); ++t)
            if (cursors[t].fNext < fTracks[t].fEvents.size() && (!any || cursors[t].fTick < next)) {
                next = cursors[t].fTick;
                any = true;
            }
        if (!any)
            break;
        tick = next;
    }
    fTracks.assign(1, std::move(merged));
}

void cMidiFile::addTracksFrom(const cMidiFile& other)
{
    // other may be this file: its track count is fixed before anything is appended.
    const size_t count = other.fTracks.size();
    fTracks.reserve(fTracks.size() + count);
    // Deltas are copied unscaled, so the tracks keep their timing only when both files have the
    // same fDivision.
    for (size_t t = 0; t < count; ++t)
        if (!other.fTracks[t].fEvents.empty())
            fTracks.push_back(other.fTracks[t]);
}
