/*
 * Turns the MIDI messages of one audio block into fixed-size events. The buffer loop gives each
 * message the next free slot, and the slot counts as used only if the single-message converter
 * returns true, so a skipped message leaves no gap. The caller owns the running status byte and
 * passes it by reference, so a status can carry over to later messages.
 */
#include "platform/PlugWrap/JUCE/MidiConversion.h"

#include <algorithm>

#include <juce_audio_basics/juce_audio_basics.h>

namespace PlugWrap {

bool convertMidiMessage(const uint8_t* data, int size, int samplePosition, int numSamples, uint8_t& runningStatus,
                        cMidiEvent& event)
{
    if (size <= 0)
        return false;
    const uint8_t first = data[0];
    // Real-time bytes may come between other messages, so they leave the running status alone.
    if (first >= 0xF8)
        return false;
    if (first >= 0xF0) {
        runningStatus = 0;
        return false;
    }
    int dataAt = 0;
    if (first >= 0x80) {
        runningStatus = first;
        if (size == 1)
            return false;
        dataAt = 1;
    }
    // In a block of 64 frames position 70 becomes 63; the inner max keeps the bounds in order for
    // an empty block, which gives 0.
    event.fTime = std::clamp(samplePosition, 0, std::max(numSamples - 1, 0));
    event.fStatus = runningStatus;
    event.fData1 = data[dataAt];
    event.fData2 = dataAt + 1 < size ? data[dataAt + 1] : 0;
    event.fReserved = 0;
    // For example, 0x93 with velocity 0 becomes 0x83, on the same channel.
    if ((event.fStatus & 0xF0) == 0x90 && event.fData2 == 0)
        event.fStatus = static_cast<uint8_t>(0x80 | (event.fStatus & 0x0F));
    return true;
}

int convertMidiBuffer(const juce::MidiBuffer& midi, int numSamples, uint8_t& runningStatus, cMidiEvent* events,
                      int capacity)
{
    int count = 0;
    for (const auto message : midi) {
        if (count == capacity)
            break;
        if (convertMidiMessage(message.data, message.numBytes, message.samplePosition, numSamples, runningStatus,
                               events[count]))
            ++count;
    }
    return count;
}

} // namespace PlugWrap
