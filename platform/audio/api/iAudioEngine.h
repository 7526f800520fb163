#pragma once
// The audio engine of one plug-in instance as the instance, the host wrapper and the window reach it. The engine
// itself lives in a higher layer and registers its factory at start-up; without one, AudioEngine_createInstance
// gives an empty pointer, which the instance takes as "no audio engine in this build".

#include "platform/audio/api/iBlockFactory.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace PlugWrap {
struct cMidiEvent;
}

class iAudioEngine
{
public:
    virtual ~iAudioEngine() = default;
    // Called once, right after creation, on the instance's boot thread.
    virtual void init(const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& firstHandle,
                      const std::shared_ptr<Model::iObserverHandle>& secondHandle,
                      const Block::pDriveManager& driveManager) = 0;
    virtual int flush() = 0;
    // ppqPosition in quarter notes; resync when the position jumped.
    virtual void updateTransport(float tempo, int32_t numerator, int32_t denominator, bool isPlaying,
                                 double ppqPosition, bool resync) = 0;
    virtual void stopTransport() = 0;
    virtual void prepare(int32_t numInputs, int32_t numOutputs, float sampleRate, int32_t maxBlockSize,
                         bool offline) = 0;
    // channels holds max(numInputs, numOutputs) pointers, rendered in place; a null pointer is a missing channel.
    virtual void process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs,
                         int32_t numMidiEvents, const PlugWrap::cMidiEvent* midiEvents) = 0;
    virtual Block::pBlockFactory getBlockFactory() = 0;
    virtual Block::pBlock getRootBlock() = 0;
};

using tAudioEngineFactory = std::function<std::unique_ptr<iAudioEngine>()>;

// A new engine from the registered factory, not yet initialised; empty when none is registered.
std::unique_ptr<iAudioEngine> AudioEngine_createInstance();
// Installs the factory (an empty one removes it); the engine's layer calls it at start-up.
void setAudioEngineFactory(tAudioEngineFactory factory);
