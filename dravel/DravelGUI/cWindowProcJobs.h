#pragma once
// The procs-and-jobs part of the GUI window: the registry of the procs its scripts call, the thread pool that runs
// procs as jobs ("runProc", "runProcHandle"), the jobs by id, and the stop check the jobs' procs call. Owned by
// cLuaGGUIWindow, which fills the registry from its proc table while it is constructed and forwards dispatch and
// the two job procs here.
//
// Destroying the part asks its jobs to exit, waits for all of them and joins the pool before anything of the part
// goes; the owner declares the part after every member a job may use, so those outlive the jobs too.

#include "dravel/DravelGUI/CheckStopExecutor.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace juce {
class Thread;
class ThreadPool;
class ThreadPoolJob;
} // namespace juce

// One registry entry: the callable and whether it may run on a pool thread.
struct cProcEntry
{
    std::function<void(const Diluculum::LuaValueList&, Diluculum::LuaValueList&)> fFunction;
    bool fCanRunInThread = false;
};

class cWindowProcJobs final : public iHardCodedLuaListener
{
public:
    using tProcFunction = std::function<void(const Diluculum::LuaValueList&, Diluculum::LuaValueList&)>;

    static constexpr int kJobRemovalTimeoutMs = 1000;

    // Makes the pool; its failure leaves the constructor.
    cWindowProcJobs();
    ~cWindowProcJobs();
    cWindowProcJobs(const cWindowProcJobs&) = delete;
    cWindowProcJobs& operator=(const cWindowProcJobs&) = delete;

    // Only while the owner is constructed, before any caller exists: the registry is read without a lock afterwards
    // (also by pool threads). A name registered again gets the new callable and flag and keeps its first place.
    void registerProc(const std::string& name, tProcFunction function, bool canRunInThread);
    // The registered names in the order of their first registration.
    const std::vector<std::string>& names() const { return fProcOrder; }

    // Runs the named proc on the calling thread; its exceptions pass unchanged. An unknown name throws
    // "No such proc: " + name.
    void proc(const std::string& name, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) override;

    // "runProc" and "runProcHandle". A job reports its life in values of store under the script's prefix and calls
    // its proc through listener, as a synchronous run does.
    void runProc(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results, const Model::pStore& store,
                 const std::shared_ptr<Model::iObserverHandle>& handle, iHardCodedLuaListener& listener);
    void runProcHandle(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results);

    // Hands job to the pool under the next id; "runProcHandle" finds only the proc jobs among them, teardown waits
    // for all.
    int adoptJob(std::unique_ptr<juce::ThreadPoolJob> job);
    std::size_t jobCount() const;
    bool hasJob(int id) const;

    // Asks every job to exit and waits for all of them, in rounds of kJobRemovalTimeoutMs with an ERROR line after
    // each round that did not see them all finish. Jobs stay known (and their ids taken) until deleted.
    void stopJobs();

    juce::ThreadPool& threadPool() { return *fThreadPool; }
    cCheckStopExecutor& checkStop() { return fCheckStop; }

private:
    int reserveJobId();
    void startJob(int id, std::unique_ptr<juce::ThreadPoolJob> job);
    std::shared_ptr<juce::ThreadPoolJob> findJob(int id) const;

    // Written only while the owner is constructed.
    std::map<std::string, cProcEntry> fProcMap;
    std::vector<std::string> fProcOrder;
    cCheckStopExecutor fCheckStop;

    // The lock is never held while waiting for a job: a caller keeps its own reference to the job it waits for.
    mutable std::mutex fJobsLock;
    std::unordered_map<int, std::shared_ptr<juce::ThreadPoolJob>> fJobs; // guarded by fJobsLock
    int fNextJobId = 0;                                                  // guarded by fJobsLock
    // After the jobs, so that the pool's threads are joined before a job is deleted.
    std::unique_ptr<juce::ThreadPool> fThreadPool;
    // The pool's threads (owned by the pool), ended by the destructor before the pool goes.
    std::vector<juce::Thread*> fPoolThreads;
};
