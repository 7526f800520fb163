#pragma once
// A processor that does nothing; drive-manager tests compare it by address.

#include "platform/audio/api/iBlock.h"

namespace DravelTest {

class cIdleProcessor final : public Block::iProcessor
{
public:
    void prepare(float) override {}
    void process(int, Block::cAudioBatchBuffer&) override {}
    Block::iBlock* asBlock() override { return nullptr; }
    Block::cPortManager* getOwnerPortManager() override { return nullptr; }
};

} // namespace DravelTest
