/*
 * Runs one named proc on a pool thread and turns its outcome into two model values that others can
 * poll. The constructor resets both values, and runJob then moves the status to running and on to
 * one of three ends. A proc that calls checkAndStop between its steps leaves by an exception once
 * a stop is requested, and runJob catches that type ahead of the general errors so that a stop is
 * not reported as a failure.
 */
#include "dravel/DravelGUI/cRunProcJob.h"

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelInstance/InstanceLoggingContext.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"

namespace {

QIM::cInstancedCounters gRunJobCounters;

} // namespace

void cCheckStopExecutor::checkAndStop()
{
    // Null when the calling thread is not running a pool job; the thread's own exit flag below
    // then decides alone.
    if (juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob()) {
        if (job->shouldExit())
            throw xStopExecutor();
    }
    if (juce::Thread::currentThreadShouldExit())
        throw xStopExecutor();
}

cRunProcJob::cRunProcJob(const std::string& procName, const Diluculum::LuaValueList& args, const Model::pStore& store,
                         const std::string& prefix, const std::shared_ptr<Model::iObserverHandle>& handle,
                         iHardCodedLuaListener* listener)
    : juce::ThreadPoolJob(procName), fArgs(args), fListener(listener), fStore(store)
{
    fStatus.init(store, (prefix + "Status").c_str(), -1, handle, "", false, false);
    fError.init(store, getOrCreateStringObject(store, (prefix + "Error").c_str(), "", false));
    fStatus = kCreated;
    fError = "";
}

cRunProcJob::~cRunProcJob()
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "Calling proc job destructor for %s", getJobName().toRawUTF8());
}

juce::ThreadPoolJob::JobStatus cRunProcJob::runJob()
{
    cInstanceLoggingContext context(fStore, gRunJobCounters, "runJob");
    QIM::cScopedLoggingContext nameContext(getJobName().toRawUTF8());
    fStatus = kRunning;
    try {
        fListener->proc(getJobName().toStdString(), fArgs, fResults);
        fStatus = kFinished;
    } catch (const cCheckStopExecutor::xStopExecutor&) {
        fStatus = kStopped;
    } catch (const std::exception& e) {
        // Stored ahead of kFailed, so the text is already written when the status announces the
        // failure.
        fError = e.what();
        fStatus = kFailed;
    } catch (...) {
        fError = "unknown exception";
        fStatus = kFailed;
    }
    // Returned after a stop or failure too, so the pool drops the job instead of running it again.
    return jobHasFinished;
}

float cRunProcJob::status() const
{
    return fStore->getFloat(fStatus.id());
}

std::string cRunProcJob::error() const
{
    std::string text;
    fStore->getString(fError.id(), text);
    return text;
}
