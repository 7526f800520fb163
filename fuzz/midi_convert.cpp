// Host MIDI of one block as the processor converts it for the core. The input is a block length byte, then
// messages as a length byte, a stamp byte and that many bytes. Every event must be a channel event (or data under
// no status) inside the block, never a note-on with velocity 0, and a block never gives more events than there is
// room for.

#include "fuzz/ByteReader.h"
#include "platform/PlugWrap/JUCE/MidiConversion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace {

void check(const PlugWrap::cMidiEvent& event, int numSamples)
{
    const bool channel = event.fStatus >= 0x80 && event.fStatus <= 0xEF;
    if (event.fTime < 0 || event.fTime > std::max(numSamples - 1, 0) || (!channel && event.fStatus != 0) ||
        event.fReserved != 0 || ((event.fStatus & 0xF0) == 0x90 && event.fData2 == 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader reader(data, size);
    const int numSamples = reader.byte();
    juce::MidiBuffer midi;
    uint8_t running = 0;
    std::vector<uint8_t> message;
    while (reader.more()) {
        const int length = reader.byte() % 8;
        const int stamp = reader.byte() * 2 - 64;
        message.clear();
        for (int i = 0; i < length; ++i)
            message.push_back(static_cast<uint8_t>(reader.byte()));
        PlugWrap::cMidiEvent event{};
        if (PlugWrap::convertMidiMessage(message.data(), length, stamp, numSamples, running, event))
            check(event, numSamples);
        if (length > 0)
            midi.addEvent(message.data(), length, stamp);
    }
    // A small room, so that inputs reach the cap.
    std::array<PlugWrap::cMidiEvent, 16> events{};
    running = 0;
    const int count =
        PlugWrap::convertMidiBuffer(midi, numSamples, running, events.data(), static_cast<int>(events.size()));
    if (count < 0 || count > static_cast<int>(events.size()))
        std::abort();
    for (int i = 0; i < count; ++i)
        check(events[static_cast<size_t>(i)], numSamples);
    return 0;
}
