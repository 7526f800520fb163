// Procs run as thread-pool jobs: "runProc" starts one (or runs the proc at once), "runProcHandle" asks a job
// its status, waits for its results, stops it or deletes it.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/cRunProcJob.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>

#include <juce_core/juce_core.h>

namespace {

constexpr int kWaitStepMs = 100;

// Blocks until the job has left the pool. The pool's wait returns false on each timeout, so the
// loop simply asks again every 100 ms; a job that has already finished returns at once.
void waitUntilFinished(juce::ThreadPool& pool, const juce::ThreadPoolJob* job)
{
    while (!pool.waitForJobToFinish(job, kWaitStepMs)) {
    }
}

} // namespace

// The argument list goes on unchanged in both modes: the options table stays at index 0 and the
// started proc finds its own arguments from index 1.
void cLuaGGUIWindow::procRunProc(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const Diluculum::LuaValue& options = procArgument(args, 0);
    const std::string name = options["proc"].asString();
    const bool async = options["async"].asBoolean();
    const std::string prefix = options["modelPrefix"].asString();
    if (options["priority"].type() != LUA_TNIL)
        options["priority"].asNumber();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procRunProc: %d: %s: %s", fNextJobId, name.c_str(), prefix.c_str());

    // The synchronous mode needs no permission flag and creates no handle; the proc writes
    // straight into the caller's results.
    if (!async) {
        proc(name, args, results);
        return;
    }
    // Checked before an id is taken, so a refused call uses none up.
    const auto entry = fProcMap.find(name);
    if (entry == fProcMap.end() || !entry->second.fCanRunInThread)
        QIM_THROW(std::runtime_error("procRunProc can not run in thread!!"));
    const int id = fNextJobId++;
    auto job = std::make_unique<cRunProcJob>(name, args, fStore, prefix, fObserverHandle, this);
    // The false keeps ownership with the window: the pool only borrows the pointer, and fJobs owns
    // the job until "delete".
    fThreadPool->addJob(job.get(), false);
    fJobs[id] = std::move(job);
    results.push_back(id);
}

void cLuaGGUIWindow::procRunProcHandle(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const int id = static_cast<int>(procArgument(args, 1).asInteger());
    const std::string op = procArgument(args, 2).asString();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procRunProcHandle: %d: %s", id, op.c_str());

    const auto found = fJobs.find(id);
    // An unknown id and a job of another type both end as null and share one error.
    auto* job = found == fJobs.end() ? nullptr : dynamic_cast<cRunProcJob*>(found->second.get());
    if (job == nullptr)
        QIM_THROW(std::runtime_error("Cannot find job with id: " + std::to_string(id)));

    if (op == "status") {
        results.push_back(job->status());
        const std::string error = job->error();
        if (!error.empty())
            results.push_back(error);
    } else if (op == "get") {
        waitUntilFinished(*fThreadPool, job);
        const std::string error = job->error();
        if (!error.empty())
            QIM_THROW(std::runtime_error(error));
        // Replaces the list instead of appending. The job stays in fJobs, so its results can be
        // fetched again.
        results = job->results();
    } else if (op == "stop") {
        job->signalJobShouldExit();
        const int timeoutMs = static_cast<int>(procArgument(args, 3).asInteger());
        const bool done = fThreadPool->waitForJobToFinish(job, timeoutMs);
        // Missing the timeout is reported, but the call still waits. On return the job has ended
        // either way; false only says it was late.
        if (!done) {
            const std::string text = "Thread pool job with name " + job->getJobName().toStdString() + " and id " +
                                     std::to_string(id) + " did not stop within " + std::to_string(timeoutMs) + " ms.";
            QIM::trace(QIM::ERROR, "%s", text.c_str());
            waitUntilFinished(*fThreadPool, job);
        }
        results.push_back(done);
    } else if (op == "delete") {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "Erasing proc %s with id %d", job->getJobName().toRawUTF8(), id);
        // A queued job leaves the pool, a running one is waited for: the pool never holds a destroyed job.
        fThreadPool->removeJob(job, false, -1);
        fJobs.erase(found);
    } else {
        QIM_THROW(std::runtime_error("procRunProcHandle: Unrecognized op: " + op));
    }
}
