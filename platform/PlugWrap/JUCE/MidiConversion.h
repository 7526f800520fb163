#pragma once
// Host MIDI to the core's events: channel messages only, running status resolved, a note-on with velocity 0 made a
// note-off, every event inside the block. Used on the audio thread; allocates nothing.

#include "platform/PlugWrap/PlugWrapTypes.h"

#include <cstdint>

namespace juce {
class MidiBuffer;
}

namespace PlugWrap {

// The most events one block hands to the core; later messages of the block are dropped.
inline constexpr int kMaxMidiEvents = 8000;

// Converts one message stamped at samplePosition of a block of numSamples frames; false when it gives no event.
// runningStatus carries from message to message (0 for none).
bool convertMidiMessage(const uint8_t* data, int size, int samplePosition, int numSamples, uint8_t& runningStatus,
                        cMidiEvent& event);

// Converts the messages of midi in order into events (at most capacity); returns how many were written.
int convertMidiBuffer(const juce::MidiBuffer& midi, int numSamples, uint8_t& runningStatus, cMidiEvent* events,
                      int capacity);

} // namespace PlugWrap
