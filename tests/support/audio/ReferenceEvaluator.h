#pragma once
// The oracle of the sleep logic: pulls a graph as the junctions do, in the same order and with the same mixing,
// but pulls every connection every batch and never puts one to sleep. It keeps per-junction state of its own, so
// it runs beside the real pulls over the same graph; a missing wake-up shows as a difference between the two.
// It expects every junction to be prepared (a graph changed since is prepared again before it is pulled).

#include "platform/audio/BlockSystem/cPortData.h"
#include "tests/support/audio/BlockDoubles.h"

#include <map>

namespace DravelTest {

class cReferenceEvaluator
{
public:
    void pull(Block::iProcessor* processor, int portId, Block::cAudioBatchBuffer& batch)
    {
        if (processor == nullptr) {
            batch.fGain = 0.0f;
            return;
        }
        if (Block::iBlock* block = processor->asBlock()) {
            if (auto* reference = dynamic_cast<iReferenceBlock*>(block))
                reference->referenceProcess(portId, batch, *this);
            else
                batch.fGain = 0.0f;
            return;
        }
        pullJunction(*static_cast<Block::cPortData*>(processor), batch);
    }

    // Forgets what was computed; junctions freed since may come back at the same address.
    void reset() { fJunctions.clear(); }

private:
    struct cJunctionState
    {
        int32_t fLastTimeStamp = -1;
        bool fBusy = false;
        Block::cAudioBatchBuffer fCache;
    };

    void pullJunction(Block::cPortData& junction, Block::cAudioBatchBuffer& batch)
    {
        cJunctionState& state = fJunctions[&junction];
        if (state.fCache.fNumChannels != junction.fNumChannels || state.fCache.fCapacity == 0)
            state.fCache.setNumChannels(junction.fNumChannels);
        const int32_t t = batch.fTimeStamp;
        if (t == state.fLastTimeStamp) {
            if (state.fBusy) {
                batch.clear();
                batch.fGain = 1.0f;
            } else {
                batch.copyFrom(state.fCache);
            }
            return;
        }
        state.fLastTimeStamp = t;
        state.fBusy = true;
        batch.fGain = 0.0f;
        batch.fNoData = true;
        for (const Block::cConnection& source : junction.fSources) {
            if (batch.fGain == 0.0f) {
                pull(source.fFrom, source.fFromPort, batch);
                continue;
            }
            state.fCache.fGain = 0.0f;
            state.fCache.fNoData = true;
            state.fCache.fTimeStamp = t;
            pull(source.fFrom, source.fFromPort, state.fCache);
            batch.mixIn(state.fCache);
        }
        if (junction.fReaders.size() >= 2)
            state.fCache.copyFrom(batch);
        state.fBusy = false;
    }

    std::map<const Block::cPortData*, cJunctionState> fJunctions;
};

inline void cProbe::referenceProcess(int, Block::cAudioBatchBuffer& batch, cReferenceEvaluator& evaluator)
{
    if (fReferenceComputing) {
        answerCycle(batch);
        return;
    }
    batch.copyFrom(referencePull(batch.fTimeStamp, evaluator));
}

inline const Block::cAudioBatchBuffer& cProbe::referencePull(int timeStamp, cReferenceEvaluator& evaluator)
{
    if (timeStamp != fReferenceComputed) {
        fReferenceComputed = timeStamp;
        fReference.fTimeStamp = timeStamp;
        fReference.fGain = 0.0f;
        fReference.fNoData = true;
        fReferenceComputing = true;
        evaluator.pull(fIn->fFrom, fIn->fFromPort, fReference);
        fReferenceComputing = false;
    }
    return fReference;
}

} // namespace DravelTest
