#pragma once
// An instance for windows that build block graphs: the test blocks' factory, an engine that only hands out the
// root a test or benchmark sets, and the offline switch and the render state, counted. Header-only, so that
// benchmarks built beside the tests share it.

#include "platform/audio/api/iAudioEngine.h"
#include "tests/support/audio/TestBlockFactory.h"
#include "tests/support/instance/FakeDravelInstance.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace DravelTest {

// An engine that only hands out a root.
class cRootOnlyEngine : public iAudioEngine
{
public:
    void init(const Model::pStore&, const std::shared_ptr<Model::iObserverHandle>&,
              const std::shared_ptr<Model::iObserverHandle>&, const Block::pDriveManager&) override
    {}
    int flush() override { return 0; }
    void updateTransport(float, int32_t, int32_t, bool, double, bool) override {}
    void stopTransport() override {}
    void prepare(int32_t, int32_t, float, int32_t, bool) override {}
    void process(int32_t, float* const*, int32_t, int32_t, int32_t, const PlugWrap::cMidiEvent*) override {}
    Block::pBlockFactory getBlockFactory() override { return nullptr; }
    Block::pBlock getRootBlock() override { return fRoot; }

    Block::pBlock fRoot;
};

// The factory is left out when withFactory is false, the engine when withEngine is false.
class cGraphInstance : public cFakeDravelInstance
{
public:
    Block::pBlockFactory getBlockFactory() override { return withFactory ? factory : nullptr; }
    iAudioEngine* getAudioEngine() override { return withEngine ? &engine : nullptr; }
    void setOfflineRendering(bool on) override { offline.push_back(on); }
    void runWithRenderStateHeld(const std::function<void()>& work) override
    {
        ++renderStateHeld;
        work();
    }

    bool withFactory = true;
    bool withEngine = true;
    cRootOnlyEngine engine;
    std::vector<bool> offline;
    // Counted on the thread that drains (a job's).
    std::atomic<int> renderStateHeld{0};
    std::shared_ptr<Block::cBlockFactory> factory = createTestBlockFactory();
};

} // namespace DravelTest
