#pragma once
// What the routing and gain blocks share: reading their argument strings (which come from scripts), pulling an
// input record, a borrowed window onto some channels of a batch, and the signal test of the audio input.

#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/api/cCreateArguments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Block {

// A port or channel count above this refuses the block: scripts that ask for more are mistaken, and the count
// sizes allocations.
inline constexpr int32_t kMaxRoutingCount = 256;

// The fields of the argument string's first CSV row (comma, double quote, CR and LF); none for an empty text.
std::vector<std::string> argumentFields(const std::string& text);

// atoi's reading (leading blanks, an optional sign, decimal digits; anything else gives 0), saturated to the int
// range instead of overflowing.
int32_t readInteger(const char* text);

// A count read from the arguments: negative counts as 0; above kMaxRoutingCount throws std::runtime_error
// "<type>: bad channel count: <arguments>".
int32_t checkedCount(int64_t count, const cCreateArguments& arguments);

// Pulls record into batch: an asleep record (or one without sender, while the graph is rewired) gives gain 0 without
// pulling; a silent result puts the record to sleep. Inline: every batch of every routing and effect block passes
// here.
inline void pullInput(cConnection& record, cAudioBatchBuffer& batch)
{
    if (!record.fActive || record.fFrom == nullptr) {
        batch.fGain = 0.0f;
        return;
    }
    record.fFrom->process(record.fFromPort, batch);
    if (batch.fGain == 0.0f)
        record.fActive = false;
}

// Points view at count channels of batch from channel first on, with batch's time stamp. The view owns no memory
// and has no capacity, so a reader cannot trade storage with it; it must not outlive batch's channel table.
void borrowChannels(cAudioBatchBuffer& view, cAudioBatchBuffer& batch, int32_t first, int32_t count);

// A channel has signal when one of its frames 0, 4, ..., 60 exceeds 1e-9 in magnitude; other frames are not looked
// at.
bool channelHasSignal(const float* samples);

// The engine's input channel count ("NumInChannels", truncated) into count; false (count untouched) while the
// store has no such value. id caches its model id (-1: look it up).
bool readNumInChannels(const Model::pStore& store, int32_t& id, int32_t& count);

// The engine's "TimeStamp" as an integer; 0 while the store has no such value.
int32_t readTimeStamp(const Model::pStore& store, int32_t timeStampId);

} // namespace Block
