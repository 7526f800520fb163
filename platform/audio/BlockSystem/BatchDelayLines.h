#pragma once
// The delay-line instances of the block system's per-batch records: MIDI event records in a plain line, and audio
// batches, which own their sample memory, in a constructing line. Made once, in this library, beside the types.

#include "platform/PlugWrap/PlugWrapTypes.h"
#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "platform/audio/dsp/FixedDelayLine.h"

extern template class cFixedDelayLineBase<PlugWrap::cMidiEvent>;
extern template class cConstructingFixedDelayLine<Block::cAudioBatchBuffer>;
