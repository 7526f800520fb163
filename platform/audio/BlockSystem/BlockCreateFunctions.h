/*
 * Gives the code that makes blocks one uniform way to reach them: each create function takes the
 * same cCreateArguments and returns a pBlock, so a caller needs none of the concrete block
 * classes. Because the signatures are identical, the functions can stand side by side in one table
 * or be held in one std::function type. The sampler's creator has that signature too, but it
 * arrives at run time through setKDSamplerBlockFactory and is kept in a slot shared by the whole
 * program. That registration therefore has to come before the first sampler block is asked for.
 */
#pragma once
// The create functions of the factory's block types, one per type name. The drum sampler lives above the block
// system, so its create function calls the creator the sampler registers at start-up; with none it refuses with
// "block type not available in this build: " + the type name.

#include "platform/audio/api/cCreateArguments.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <functional>
#include <utility>

namespace Block {

using tKDSamplerBlockFactory = std::function<pBlock(const cCreateArguments& arguments)>;

namespace BlockSlots {
// Being inline, the variable is one object however many source files include this header. A static
// one would give each file its own slot, and a creator registered from one file would not be seen
// from another.
inline QIM::cRegisteredFactory<tKDSamplerBlockFactory> gKDSamplerBlock;
} // namespace BlockSlots

// An empty creator removes it.
inline void setKDSamplerBlockFactory(tKDSamplerBlockFactory factory)
{
    // The creator is taken by value and moved on, so passing a temporary lambda does not copy what
    // it captured. Whatever it captures by reference must live as long as it stays registered.
    BlockSlots::gKDSamplerBlock.set(std::move(factory));
}

// These are declarations only, so including this header does not bring in the headers of the
// individual blocks, and a change inside a block does not recompile the callers.
pBlock createContainerBlock(const cCreateArguments& arguments);
pBlock createPlugChainBlock(const cCreateArguments& arguments);
pBlock createTremoloBlock(const cCreateArguments& arguments);
pBlock createBitColorBlock(const cCreateArguments& arguments);
pBlock createDelayBlock(const cCreateArguments& arguments);
pBlock createSmoothDelayBlock(const cCreateArguments& arguments);
pBlock createChorusBlock(const cCreateArguments& arguments);
pBlock createPhaserBlock(const cCreateArguments& arguments);
pBlock createWobblerBlock(const cCreateArguments& arguments);
pBlock createFlutterBlock(const cCreateArguments& arguments);
pBlock createStereoWidthBlock(const cCreateArguments& arguments);
pBlock createPitchShifterBlock(const cCreateArguments& arguments);
pBlock createLimiterBlock(const cCreateArguments& arguments);
pBlock createReso12Block(const cCreateArguments& arguments);
pBlock createResoXBlock(const cCreateArguments& arguments);
pBlock createReso1Block(const cCreateArguments& arguments);
pBlock createNoiseBlock(const cCreateArguments& arguments);
pBlock createNoiseFXBlock(const cCreateArguments& arguments);
pBlock createTransientShaperBlock(const cCreateArguments& arguments);
pBlock createTransientShaperFXBlock(const cCreateArguments& arguments);
pBlock createShaperFXAutomationBlock(const cCreateArguments& arguments);
pBlock createTransientTrigBlock(const cCreateArguments& arguments);
pBlock createSampleDegraderBlock(const cCreateArguments& arguments);
pBlock createAudioWaveVizBlock(const cCreateArguments& arguments);
pBlock createSimpleCompBlock(const cCreateArguments& arguments);
pBlock createSimpleReverbBlock(const cCreateArguments& arguments);
pBlock createSelectorBlock(const cCreateArguments& arguments);
pBlock createMonoToStereoBlock(const cCreateArguments& arguments);
pBlock createSplitBlock(const cCreateArguments& arguments);
pBlock createMergeBlock(const cCreateArguments& arguments);
pBlock createGainBlock(const cCreateArguments& arguments);
pBlock createPeakMeasureBlock(const cCreateArguments& arguments);
pBlock createClickFixBlock(const cCreateArguments& arguments);
pBlock createAudioRecorderBlock(const cCreateArguments& arguments);
pBlock createAudioRecorderAndPlaybackBlock(const cCreateArguments& arguments);
pBlock createStreamRecorderBlock(const cCreateArguments& arguments);
pBlock createStreamPlayerBlock(const cCreateArguments& arguments);
pBlock createCrossoverBlock(const cCreateArguments& arguments);
pBlock createEnvelopeTrigBlock(const cCreateArguments& arguments);
// Declared like the others, so callers need not treat the sampler specially. The dependency runs
// upwards only through the slot above: this header names no sampler type.
pBlock createKDSamplerBlock(const cCreateArguments& arguments);
pBlock createSimpleSynthBlock(const cCreateArguments& arguments);
pBlock createGranularSamplerBlock(const cCreateArguments& arguments);
pBlock createBasicSamplerBlock(const cCreateArguments& arguments);
pBlock createAudioPlayerBlock(const cCreateArguments& arguments);
pBlock createLooperBlock(const cCreateArguments& arguments);
pBlock createWavPlayerBlock(const cCreateArguments& arguments);
pBlock createMidiSustainBlock(const cCreateArguments& arguments);
pBlock createMidiChordTransformBlock(const cCreateArguments& arguments);
pBlock createMidiPlayerBlock(const cCreateArguments& arguments);
pBlock createMidiRecorderBlock(const cCreateArguments& arguments);
pBlock createLuaMidiProcessorBlock(const cCreateArguments& arguments);
pBlock createMidiToolBlock(const cCreateArguments& arguments);
pBlock createMidiXModBlock(const cCreateArguments& arguments);
pBlock createMidiNoteCountBlock(const cCreateArguments& arguments);
pBlock createMidiFilterMapBlock(const cCreateArguments& arguments);
pBlock createMidiTrigBlock(const cCreateArguments& arguments);
pBlock createMidiToParamBlock(const cCreateArguments& arguments);
pBlock createMidiTriggedFeedbackBlock(const cCreateArguments& arguments);
pBlock createStreamToResourceBlock(const cCreateArguments& arguments);
pBlock createStreamFromResourceBlock(const cCreateArguments& arguments);

} // namespace Block
