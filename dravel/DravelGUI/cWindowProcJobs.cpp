// The procs-and-jobs part of the window: the registry, dispatch by name, and procs run as thread-pool jobs:
// "runProc" starts one (or runs the proc at once), "runProcHandle" asks a job its status, waits for its results,
// stops it or deletes it.

#include "dravel/DravelGUI/cWindowProcJobs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cRunProcJob.h"
#include "platform/common/LogUtils.h"

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <utility>

#include <juce_core/juce_core.h>

namespace {

constexpr int kWaitStepMs = 100;

void waitUntilFinished(juce::ThreadPool& pool, const juce::ThreadPoolJob* job)
{
    while (!pool.waitForJobToFinish(job, kWaitStepMs)) {
    }
}

// Every thread of the pool, each met by one job that waits until all are met (so no thread takes two). The state
// is shared with the jobs: the last of them may still be leaving when the caller goes on. A thread the system
// failed to start never comes: after kMeetingPatience without a new arrival the meeting closes with those met
// (a thread that is not running is never killed either).
std::vector<juce::Thread*> threadsOf(juce::ThreadPool& pool)
{
    struct cMeeting
    {
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<juce::Thread*> threads; // guarded by lock
        bool closed = false;                // guarded by lock
    };
    constexpr std::chrono::seconds kMeetingPatience{30};
    const auto meeting = std::make_shared<cMeeting>();
    const std::size_t count = std::size_t(pool.getNumThreads());
    for (std::size_t i = 0; i < count; ++i)
        pool.addJob([meeting, count] {
            std::unique_lock<std::mutex> held(meeting->lock);
            if (meeting->closed)
                return;
            meeting->threads.push_back(juce::Thread::getCurrentThread());
            meeting->arrived.notify_all();
            meeting->arrived.wait(held, [&] { return meeting->closed || meeting->threads.size() == count; });
        });
    std::unique_lock<std::mutex> held(meeting->lock);
    for (std::size_t met = 0; meeting->threads.size() < count; met = meeting->threads.size())
        if (!meeting->arrived.wait_for(held, kMeetingPatience, [&] { return meeting->threads.size() > met; }))
            break;
    meeting->closed = true;
    meeting->arrived.notify_all();
    return meeting->threads;
}

} // namespace

cWindowProcJobs::cWindowProcJobs()
    : fThreadPool(std::make_unique<juce::ThreadPool>()), fPoolThreads(threadsOf(*fThreadPool))
{}

cWindowProcJobs::~cWindowProcJobs()
{
    stopJobs();
    // The pool's own teardown gives each thread 500 ms and then kills it (a thread not yet woken on a loaded
    // machine, and killing one ends the process): its threads are ended here first, without a limit.
    for (juce::Thread* thread : fPoolThreads)
        thread->signalThreadShouldExit();
    for (juce::Thread* thread : fPoolThreads) {
        thread->notify();
        thread->waitForThreadToExit(-1);
    }
}

void cWindowProcJobs::registerProc(const std::string& name, tProcFunction function, bool canRunInThread)
{
    const auto [found, added] = fProcMap.try_emplace(name);
    if (added)
        fProcOrder.push_back(name);
    cProcEntry& entry = found->second;
    entry.fFunction = std::move(function);
    entry.fCanRunInThread = canRunInThread;
}

void cWindowProcJobs::proc(const std::string& name, const Diluculum::LuaValueList& args,
                           Diluculum::LuaValueList& results)
{
    const auto entry = fProcMap.find(name);
    if (entry == fProcMap.end())
        QIM_THROW(std::runtime_error("No such proc: " + name));
    entry->second.fFunction(args, results);
}

void cWindowProcJobs::runProc(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results,
                              const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& handle,
                              iHardCodedLuaListener& listener)
{
    const Diluculum::LuaValue& options = procArgument(args, 0);
    const std::string name = options["proc"].asString();
    const bool async = options["async"].asBoolean();
    const std::string prefix = options["modelPrefix"].asString();
    if (options["priority"].type() != LUA_TNIL)
        options["priority"].asNumber();
    if (gLogUtilsTraceVerbose) {
        std::unique_lock<std::mutex> lock(fJobsLock);
        const int nextId = fNextJobId;
        lock.unlock();
        QIM::trace(QIM::DEBUG, "procRunProc: %d: %s: %s", nextId, name.c_str(), prefix.c_str());
    }

    if (!async) {
        listener.proc(name, args, results);
        return;
    }
    const auto entry = fProcMap.find(name);
    if (entry == fProcMap.end() || !entry->second.fCanRunInThread)
        QIM_THROW(std::runtime_error("procRunProc can not run in thread!!"));
    const int id = reserveJobId();
    startJob(id, std::make_unique<cRunProcJob>(name, args, store, prefix, handle, &listener));
    results.push_back(id);
}

void cWindowProcJobs::runProcHandle(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const int id = static_cast<int>(procArgument(args, 1).asInteger());
    const std::string op = procArgument(args, 2).asString();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procRunProcHandle: %d: %s", id, op.c_str());

    // Held until the end of the call, so that a concurrent "delete" never destroys the job used here.
    const std::shared_ptr<juce::ThreadPoolJob> found = findJob(id);
    auto* job = dynamic_cast<cRunProcJob*>(found.get());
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
        results = job->results();
    } else if (op == "stop") {
        job->signalJobShouldExit();
        const int timeoutMs = static_cast<int>(procArgument(args, 3).asInteger());
        const bool done = fThreadPool->waitForJobToFinish(job, timeoutMs);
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
        std::lock_guard<std::mutex> lock(fJobsLock);
        fJobs.erase(id);
    } else {
        QIM_THROW(std::runtime_error("procRunProcHandle: Unrecognized op: " + op));
    }
}

int cWindowProcJobs::adoptJob(std::unique_ptr<juce::ThreadPoolJob> job)
{
    const int id = reserveJobId();
    startJob(id, std::move(job));
    return id;
}

int cWindowProcJobs::reserveJobId()
{
    std::lock_guard<std::mutex> lock(fJobsLock);
    return fNextJobId++;
}

void cWindowProcJobs::startJob(int id, std::unique_ptr<juce::ThreadPoolJob> job)
{
    std::shared_ptr<juce::ThreadPoolJob> shared = std::move(job);
    // In the pool before its id can be found: a "delete" never meets a job that the pool takes afterwards.
    fThreadPool->addJob(shared.get(), false);
    std::lock_guard<std::mutex> lock(fJobsLock);
    fJobs[id] = std::move(shared);
}

std::shared_ptr<juce::ThreadPoolJob> cWindowProcJobs::findJob(int id) const
{
    std::lock_guard<std::mutex> lock(fJobsLock);
    const auto found = fJobs.find(id);
    return found == fJobs.end() ? nullptr : found->second;
}

std::size_t cWindowProcJobs::jobCount() const
{
    std::lock_guard<std::mutex> lock(fJobsLock);
    return fJobs.size();
}

bool cWindowProcJobs::hasJob(int id) const
{
    return findJob(id) != nullptr;
}

void cWindowProcJobs::stopJobs()
{
    {
        std::lock_guard<std::mutex> lock(fJobsLock);
        for (auto& [id, job] : fJobs)
            job->signalJobShouldExit();
    }
    // No overall limit: what the jobs use must outlive them.
    while (!fThreadPool->removeAllJobs(true, kJobRemovalTimeoutMs, nullptr))
        QIM::trace(QIM::ERROR, "%s", "Not all thread pool jobs finished after 1000 ms, trying again");
}
