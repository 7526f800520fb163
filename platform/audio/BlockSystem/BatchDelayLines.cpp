/*
 * Compiles the two delay-line instances that the header declares extern.
 */
#include "platform/audio/BlockSystem/BatchDelayLines.h"

template class cFixedDelayLineBase<PlugWrap::cMidiEvent>;
template class cConstructingFixedDelayLine<Block::cAudioBatchBuffer>;
