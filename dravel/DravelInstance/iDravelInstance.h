#pragma once
// The plug-in instance as its GUI object, the window and the procs see it. The instance implements it; the GUI
// layer above only holds the pointer it was given at init.

#include "platform/audio/api/iBlockFactory.h"

#include <functional>
#include <memory>
#include <string>

namespace PlugWrap {
class iHost;
}
class iAudioEngine;

class iDravelInstance
{
public:
    virtual PlugWrap::iHost* getPlugWrapHost() = 0;
    virtual void beginEditAutomationParam(int modelId) = 0;
    virtual void setEditAutomationParam(int modelId, float value) = 0;
    virtual void endEditAutomationParam(int modelId) = 0;
    virtual void pushAutomationToHost() = 0;
    virtual std::string getWrapperType() = 0;
    virtual Block::pBlockFactory getBlockFactory() = 0;
    // Keeps objects the audio side may still read (a closing window's hand-overs, whose values are emptied
    // first) until no engine call can reach them any more: the engine's next safe point, at the latest its stop.
    // An instance without an engine may let them go.
    virtual void keepUntilEngineStopped(std::shared_ptr<void> objects) { (void)objects; }
    virtual void setOfflineRendering(bool on) = 0;
    // Runs work while no batch renders (as prepare waits for the one in progress), so that work reaching into the
    // engine's blocks from another thread never overlaps the offline thread. Its exceptions pass on. An instance
    // without an engine just runs it.
    virtual void runWithRenderStateHeld(const std::function<void()>& work) { work(); }
    // Owned by the instance; valid while it lives. Null when the build has no engine.
    virtual iAudioEngine* getAudioEngine() = 0;
    virtual ~iDravelInstance() = default;
};
