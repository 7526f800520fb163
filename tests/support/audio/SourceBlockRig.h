#pragma once
// One MIDI-played source block made through its create function with prefix "P_", over a real store: a scripted
// MIDI source on "inMidi" that plays the events the test gives for the next batch (and wakes the input as a real
// sender does), optionally the GUI side of a sample hand-over, and batches pulled directly as the engine pulls
// them: the parameter handle's notifications, then the pull, then the GUI side's release of what the block no
// longer reads. The frames of every batch, with its gain applied, are kept in order for reference comparisons.
// Header-only, so that the fuzz targets share it; one thread.

#include "platform/audio/BlockSystem/cPortManager.h"
#include "tests/support/audio/BlockDoubles.h"
#include "tests/support/audio/SampleHandOver.h"

#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

class cSourceBlockRig
{
public:
    cSourceBlockRig(Block::pBlock (*create)(const Block::cCreateArguments&), float sampleRate,
                    const std::string& path = "Root/Source")
    {
        block = create(
            Block::cCreateArguments(path, "cSource", store, handle, handle, "P_", "", false, false, nullptr, nullptr));
        midi = std::make_shared<cMidiSource>("Root/Midi", std::vector<std::vector<PlugWrap::cMidiEvent>>{});
        Block::cConnection record(midi.get(), "midiOut", block.get(), "inMidi", true);
        Block::cPortManager::managerOf(record.fTo)->connect(record);
        block->prepare(sampleRate);
        batch.setNumChannels(2);
        heard.resize(2);
    }

    // The GUI side of the block's "P_SampleSourcePtr".
    cSampleHandOver& handOver()
    {
        if (!fHandOver)
            fHandOver = std::make_unique<cSampleHandOver>(store, id("P_SampleSourcePtr"), id("P_SampleSourcePtrCount"));
        return *fHandOver;
    }

    int id(const std::string& name) { return store->nameToId(name.c_str()); }
    float value(const std::string& name) { return store->getFloat(id(name)); }
    void set(const std::string& name, float v) { store->setFloat(store->create(name.c_str(), 0), v); }

    // One batch whose MIDI input holds events.
    const Block::cAudioBatchBuffer& run(const std::vector<PlugWrap::cMidiEvent>& events = {})
    {
        store->processNotifications(handle);
        midi->fEvents.assign(1, events);
        midi->announce(timeStamp);
        batch.fGain = 0.0f;
        batch.fTimeStamp = timeStamp;
        timeStamp += Block::kFramesPerBatch;
        block->process(1000, batch);
        if (fHandOver)
            fHandOver->collect();
        store->processNotifications(handle);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < Block::kFramesPerBatch; ++i)
                heard[size_t(c)].push_back(batch.fGain == 0.0f ? 0.0f : batch.fChannels[c][i] * batch.fGain);
        return batch;
    }
    const Block::cAudioBatchBuffer& run(int batches)
    {
        for (int b = 1; b < batches; ++b)
            run();
        return run();
    }

    Model::pStore store = ModelStore_createInstance(4000);
    std::shared_ptr<Model::iObserverHandle> handle = store->createObserverHandle(nullptr, false, 4000);
    Block::pBlock block;
    std::shared_ptr<cMidiSource> midi;
    Block::cAudioBatchBuffer batch;
    int timeStamp = 0;
    // Every frame heard so far, per channel.
    std::vector<std::vector<float>> heard;

private:
    std::unique_ptr<cSampleHandOver> fHandOver;
};

} // namespace DravelTest
