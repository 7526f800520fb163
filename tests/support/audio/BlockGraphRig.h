#pragma once
// A small engine for graphs of test blocks: it makes, wires, rewires and destroys scripted sources and probes,
// prepares everything again after a change (as the engine does before it renders a changed graph), drives the
// drive list, pulls every probe, and compares what each probe hears with the reference evaluator. Shared by the
// metamorphic tests and the block-graph fuzz target.

#include "platform/audio/BlockSystem/cConnectException.h"
#include "platform/audio/api/cDriveManager.h"
#include "tests/support/audio/ReferenceEvaluator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

class cBlockGraphRig
{
public:
    cScriptedSource& addSource(int channels, std::vector<float> gains, int seed)
    {
        auto source = std::make_shared<cScriptedSource>(nextPath(), channels, std::move(gains), seed, fDriveManager);
        cScriptedSource& result = *source;
        fBlocks.push_back(std::move(source));
        fDirty = true;
        return result;
    }

    cProbe& addProbe(int channels)
    {
        auto probe = std::make_shared<cProbe>(nextPath(), channels);
        cProbe& result = *probe;
        fBlocks.push_back(std::move(probe));
        fDirty = true;
        return result;
    }

    // Strict, by port names; false (nothing filed) for a name a block does not have.
    bool connect(size_t from, const std::string& fromPort, size_t to, const std::string& toPort)
    {
        if (from >= fBlocks.size() || to >= fBlocks.size())
            return false;
        try {
            Block::cConnection record(fBlocks[from].get(), fromPort, fBlocks[to].get(), toPort, true);
            Block::cPortManager::managerOf(record.fTo)->connect(record);
        } catch (const Block::cConnectException&) {
            return false;
        }
        fDirty = true;
        return true;
    }

    // Removes source `which` of the "in" junction of block `to`.
    bool disconnect(size_t to, size_t which)
    {
        Block::cPortData* junction = inputJunction(to);
        if (junction == nullptr || which >= junction->fSources.size())
            return false;
        Block::cConnection record = junction->fSources[which];
        fDirty = true;
        return junction->fOwner->disconnect(record);
    }

    void destroy(size_t index)
    {
        if (index >= fBlocks.size())
            return;
        fBlocks.erase(fBlocks.begin() + static_cast<std::ptrdiff_t>(index));
        fDirty = true;
    }

    // A wake-up arriving at the "in" junction of block index, as from a source that started to sound.
    void wake(size_t index)
    {
        if (Block::cPortData* junction = inputJunction(index))
            junction->wakeUp(0, fTimeStamp);
    }

    // One batch: prepare after a change, drive, pull each probe and its reference. Empty, or what differed.
    std::string runBatch()
    {
        if (fDirty) {
            for (const Block::pBlock& block : fBlocks) {
                block->prepare(48000.0f);
                const auto manager = block->getPortManager();
                for (int id : manager->getPortIds())
                    manager->getProcessor(id)->prepare(48000.0f);
            }
            fDriveManager->rebuild();
            fReference.reset();
            fDirty = false;
        }
        const int32_t t = fTimeStamp;
        const auto& list = fDriveManager->getDriveList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].fActive)
                list[i].fProcessor->drive(t);
        std::string difference;
        for (size_t b = 0; b < fBlocks.size() && difference.empty(); ++b) {
            auto* probe = dynamic_cast<cProbe*>(fBlocks[b].get());
            if (probe == nullptr)
                continue;
            const Block::cAudioBatchBuffer& heard = probe->pull(t);
            const Block::cAudioBatchBuffer& expected = probe->referencePull(t, fReference);
            difference = compare(*probe, heard, expected);
        }
        fTimeStamp = (t + Block::kFramesPerBatch) & 0xFFFFFF;
        return difference;
    }

    Block::cPortData* inputJunction(size_t index)
    {
        if (index >= fBlocks.size())
            return nullptr;
        auto* manager = dynamic_cast<Block::cPortManager*>(fBlocks[index]->getPortManager().get());
        return manager == nullptr ? nullptr : manager->getPortData(0);
    }

    Block::pDriveManager fDriveManager = std::make_shared<Block::cDriveManager>();
    std::vector<Block::pBlock> fBlocks;
    int32_t fTimeStamp = 0;

private:
    static float audible(const Block::cAudioBatchBuffer& batch, int channel, int frame)
    {
        return batch.fGain == 0.0f ? 0.0f : batch.fChannels[channel][frame] * batch.fGain;
    }

    std::string compare(const cProbe& probe, const Block::cAudioBatchBuffer& heard,
                        const Block::cAudioBatchBuffer& expected) const
    {
        for (int c = 0; c < probe.fChannels; ++c)
            for (int i = 0; i < Block::kFramesPerBatch; ++i)
                if (audible(heard, c, i) != audible(expected, c, i))
                    return probe.getPath() + " channel " + std::to_string(c) + " frame " + std::to_string(i) + " at " +
                           std::to_string(fTimeStamp) + ": heard " + std::to_string(audible(heard, c, i)) +
                           ", expected " + std::to_string(audible(expected, c, i));
        return std::string();
    }

    std::string nextPath() { return "Root/B" + std::to_string(fSerial++); }

    bool fDirty = true;
    int fSerial = 0;
    cReferenceEvaluator fReference;
};

} // namespace DravelTest
