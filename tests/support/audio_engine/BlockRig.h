#pragma once
// One block made by type name on the engine rig's store, queued handles and drive manager, between a scripted
// feed and a probe (cBlockRunner): the tests of the effect blocks run it batch by batch at the engine's rates and
// read what came out, what the output held that it should not (non-finite or subnormal samples, the invalid-
// operation flag) and how many allocations and blocking locks each whole batch made (the delivery of queued
// notifications, the drive list and the pull, with trace lines queued as on the engine's render thread). The
// factory is the engine's, with the frame's test effect added as "cEffectTest". Everything runs on the calling
// thread, the rendering thread of the test.

#include "tests/support/SamplerDoubles.h"
#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/audio/BlockRunner.h"
#include "tests/support/audio_engine/EngineRig.h"

#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

// One batch, as the block tests count their frames.
inline constexpr int kFrames = Block::kFramesPerBatch;

class cBlockRig
{
public:
    cBlockRig();
    ~cBlockRig();
    cBlockRig(const cBlockRig&) = delete;
    cBlockRig& operator=(const cBlockRig&) = delete;

    // Makes the block (prefix: the type name without its "c", then "_") and prepares all at sampleRate.
    Block::iBlock& make(const std::string& type, const std::string& arguments = "", int channels = 2,
                        float sampleRate = 44100.0f, const std::string& prefix = "");
    // The same for a block without an audio input: only its output is wired, to the probe.
    Block::iBlock& makeSource(const std::string& type, int channels = 2, float sampleRate = 44100.0f);
    // The same for a MIDI block, wired between runner.fMidiFeed and the probe's MIDI input (see cBlockRunner).
    Block::iBlock& makeMidi(const std::string& type, const std::string& arguments = "", float sampleRate = 44100.0f,
                            const std::string& prefix = "");
    // An audio block that also plays MIDI: as make, with its "outMidi" heard as makeMidi's output.
    Block::iBlock& makeWithMidiOut(const std::string& type, const std::string& arguments = "", int channels = 2,
                                   float sampleRate = 44100.0f, const std::string& prefix = "");
    // The MIDI the probe heard so far.
    const std::vector<cMidiRecord>& midi() const { return runner.fMidiHeard; }
    template <typename tBlock> tBlock& block() { return dynamic_cast<tBlock&>(*runner.fBlock); }

    // One batch as the engine renders it; its allocations and locks add to the tallies.
    const Block::cAudioBatchBuffer& run();
    // n batches; returns the last one.
    const Block::cAudioBatchBuffer& run(int n);
    // One batch whose MIDI input holds events, their offsets as given (also outside the batch).
    const Block::cAudioBatchBuffer& runMidi(const std::vector<PlugWrap::cMidiEvent>& events)
    {
        runner.fMidiFeed->fEvents.assign(1, events);
        const Block::cAudioBatchBuffer& heard = run();
        runner.fMidiFeed->fEvents.clear();
        return heard;
    }

    // Writes a model value (created when missing); the block hears it at the next batch, as from a script. Engine
    // values ("TimeStamp", "HostTempo", "HostIsPlaying", "HostPosition" ...) are written the same way, per batch.
    void set(const std::string& name, float value) { runner.setValue(name, value); }
    float value(const std::string& name) { return runner.value(name); }
    // The prefixed name of a parameter of the block.
    std::string param(const std::string& name) const { return fPrefix + name; }
    void setParam(const std::string& name, float value) { set(param(name), value); }

    long allocations() const { return fTally.fAllocations.load(); }
    long mutexLocks() const { return fTally.fMutexLocks.load(); }
    // Batches so far whose output held a non-finite or subnormal sample, or raised FE_INVALID.
    int nonFiniteBatches() const { return fNonFiniteBatches; }
    int subnormalBatches() const { return fSubnormalBatches; }
    int invalidBatches() const { return fInvalidBatches; }

    cEngineRig engine;
    // The globals' sample manager: the sources blocks find by name.
    std::shared_ptr<cRecordingSampleManager> samples;
    std::shared_ptr<Block::cBlockFactory> factory;
    cBlockRunner runner;

private:
    std::string fPrefix;
    cAllocationTally fTally;
    int fNonFiniteBatches = 0;
    int fSubnormalBatches = 0;
    int fInvalidBatches = 0;
};

} // namespace DravelTest
