#pragma once
// Test double of the audio engine: a factory registered for the registration's life whose engines count the
// calls they get, so that tests of the instance and the window can check what reached the engine.

#include "platform/audio/api/iAudioEngine.h"

#include <atomic>
#include <memory>

namespace DravelTest {

// Calls seen by every engine of one registration; readable from any thread.
struct cEngineCounts
{
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> init{0};
    std::atomic<int> prepare{0};
    std::atomic<int> process{0};
    std::atomic<int> updateTransport{0};
    std::atomic<int> stopTransport{0};
};

class cCountingAudioEngine : public iAudioEngine
{
public:
    explicit cCountingAudioEngine(std::shared_ptr<cEngineCounts> counts);
    ~cCountingAudioEngine() override;

    void init(const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& firstHandle,
              const std::shared_ptr<Model::iObserverHandle>& secondHandle,
              const Block::pDriveManager& driveManager) override;
    int flush() override { return 0; }
    void updateTransport(float tempo, int32_t numerator, int32_t denominator, bool isPlaying, double ppqPosition,
                         bool resync) override;
    void stopTransport() override;
    void prepare(int32_t numInputs, int32_t numOutputs, float sampleRate, int32_t maxBlockSize, bool offline) override;
    // Writes silence to the output channels it is given.
    void process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs,
                 int32_t numMidiEvents, const PlugWrap::cMidiEvent* midiEvents) override;
    Block::pBlockFactory getBlockFactory() override { return nullptr; }
    Block::pBlock getRootBlock() override { return nullptr; }

    // What init was given; owned by the thread that boots the engine.
    Model::pStore fStore;
    Block::pDriveManager fDriveManager;

private:
    std::shared_ptr<cEngineCounts> fCounts;
};

// Makes AudioEngine_createInstance return counting engines for the registration's life.
class cCountingEngineRegistration
{
public:
    cCountingEngineRegistration();
    ~cCountingEngineRegistration();
    cCountingEngineRegistration(const cCountingEngineRegistration&) = delete;
    cCountingEngineRegistration& operator=(const cCountingEngineRegistration&) = delete;

    const cEngineCounts& counts() const { return *fCounts; }

private:
    std::shared_ptr<cEngineCounts> fCounts = std::make_shared<cEngineCounts>();
};

} // namespace DravelTest
