#pragma once
// A proc run as a thread-pool job of the window, and the stop check that long-running procs call between their
// steps. A job publishes its life in two model values under the script's prefix: "Status" (0 created, 0.5
// running, 1 finished, 2 stopped, -1 failed) and "Error" (the failure's text).

#include "dravel/DravelGUI/CheckStopExecutor.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cFloatWrap.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <memory>
#include <string>

#include <juce_core/juce_core.h>

class cRunProcJob : public juce::ThreadPoolJob
{
public:
    static constexpr float kCreated = 0.0f;
    static constexpr float kRunning = 0.5f;
    static constexpr float kFinished = 1.0f;
    static constexpr float kStopped = 2.0f;
    static constexpr float kFailed = -1.0f;

    // Writes kCreated and the empty error, so the values of an earlier job with the same prefix are reset.
    cRunProcJob(const std::string& procName, const Diluculum::LuaValueList& args, const Model::pStore& store,
                const std::string& prefix, const std::shared_ptr<Model::iObserverHandle>& handle,
                iHardCodedLuaListener* listener);
    ~cRunProcJob() override;

    // Nothing thrown by the proc leaves here: it becomes the status.
    JobStatus runJob() override;

    // The status and error as the store holds them now.
    float status() const;
    std::string error() const;
    // Complete only once the pool no longer runs the job.
    const Diluculum::LuaValueList& results() const { return fResults; }

private:
    Diluculum::LuaValueList fArgs;
    iHardCodedLuaListener* fListener;
    Model::pStore fStore;
    Model::cFloatParam fStatus;
    Model::cStringWrap fError;
    Diluculum::LuaValueList fResults;
};
