#pragma once
// Small graphs of test blocks for the junction and port tests: wiring by port names, preparing blocks with their
// junctions, and reading what a batch carries.

#include "platform/audio/BlockSystem/cPortManager.h"
#include "tests/support/audio/BlockDoubles.h"

#include <string>
#include <vector>

namespace BlockGraphTest {

inline Block::cPortManager& managerOf(Block::iBlock& block)
{
    return *static_cast<Block::cPortManager*>(block.getPortManager().get());
}

inline Block::cPortData& junction(Block::iBlock& block, const std::string& port)
{
    Block::cPortManager& manager = managerOf(block);
    return *manager.getPortData(manager.getPortId(port));
}

// Wires block from's port to block to's port, filed at the receiving end.
inline void wire(Block::iBlock& from, const std::string& fromPort, Block::iBlock& to, const std::string& toPort)
{
    Block::cConnection record(&from, fromPort, &to, toPort, true);
    Block::cPortManager::managerOf(record.fTo)->connect(record);
}

inline void prepareAll(const std::vector<Block::iBlock*>& blocks)
{
    for (Block::iBlock* block : blocks) {
        block->prepare(48000.0f);
        Block::cPortManager& manager = managerOf(*block);
        for (int id : manager.getPortIds())
            manager.getProcessor(id)->prepare(48000.0f);
    }
}

inline float audible(const Block::cAudioBatchBuffer& batch, int channel, int frame)
{
    return batch.fGain == 0.0f ? 0.0f : batch.fChannels[channel][frame] * batch.fGain;
}

// What a scripted source with this seed and gain plays on channel c at frame i and time stamp t.
inline float played(int seed, float gain, int channel, int frame, int timeStamp)
{
    return DravelTest::scriptedSample(seed, channel, frame, timeStamp) * gain;
}

} // namespace BlockGraphTest
