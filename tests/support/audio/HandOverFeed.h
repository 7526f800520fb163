#pragma once
// A feed that hands its own batch of `channels` channels over to whatever batch pulls it, as a junction of fewer
// channels may do, instead of copying into the channels it was offered: the puller then holds a batch of that many
// channels. For the blocks that pull a second input themselves (side chains). Header-only, so that the fuzz targets
// share it; runs on the calling thread.

#include "tests/support/audio/BlockRunner.h"

namespace DravelTest {

class cHandOverFeed : public cFeedSource
{
public:
    cHandOverFeed(const std::string& path, int channels) : cFeedSource(path, channels) {}

    void prepare(float sampleRate) override
    {
        cFeedSource::prepare(sampleRate);
        fOwn.setNumChannels(fChannels);
    }
    void process(int, Block::cAudioBatchBuffer& batch) override
    {
        if (batch.fNumChannels != fChannels)
            batch.exchangeMemory(fOwn);
        batch.copyFrom(fNext);
    }

    Block::cAudioBatchBuffer fOwn;
};

} // namespace DravelTest
