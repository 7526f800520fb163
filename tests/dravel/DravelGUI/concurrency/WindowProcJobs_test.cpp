// The procs-and-jobs part of the window on its own: its lock keeps the jobs of several threads apart, and its
// destruction stops and joins every job before the job objects go.

#include "dravel/DravelGUI/cWindowProcJobs.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace DravelTest {
namespace {

Diluculum::LuaValueList runProcArgs(const std::string& name, const std::string& prefix)
{
    Diluculum::LuaValueMap options;
    options[Diluculum::LuaValue("proc")] = name;
    options[Diluculum::LuaValue("async")] = true;
    options[Diluculum::LuaValue("modelPrefix")] = prefix;
    return {Diluculum::LuaValue(options)};
}

TEST(WindowProcJobs, JobsStartedAndDeletedFromSeveralThreadsGetDistinctIds)
{
    constexpr int kThreads = 3;
    constexpr int kJobsPerThread = 60;
    const Model::pStore store = ModelStore_createInstance(10000);
    const auto handle = store->createObserverHandle(nullptr, false, -1);
    cWindowProcJobs part;
    part.registerProc(
        "echo", [](const Diluculum::LuaValueList&, Diluculum::LuaValueList& results) { results.push_back(1); }, true);

    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string prefix = "T" + std::to_string(t);
            for (int i = 0; i < kJobsPerThread; ++i) {
                Diluculum::LuaValueList started;
                part.runProc(runProcArgs("echo", prefix), started, store, handle, part);
                const int id = static_cast<int>(started.at(0).asNumber());
                ids[t].push_back(id);
                Diluculum::LuaValueList results;
                part.runProcHandle({"runProcHandle", id, "get"}, results);
                EXPECT_EQ(results.size(), 1u);
                Diluculum::LuaValueList none;
                part.runProcHandle({"runProcHandle", id, "delete"}, none);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<int> distinct;
    for (const std::vector<int>& list : ids)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kJobsPerThread));
    EXPECT_EQ(*distinct.rbegin(), kThreads * kJobsPerThread - 1);
    EXPECT_EQ(part.jobCount(), 0u);
}

// Goes on for a while after the exit request and then reads its own members: deleted before its thread ends, it
// would read freed memory.
class cLingeringJob : public juce::ThreadPoolJob
{
public:
    explicit cLingeringJob(std::atomic<int>& state) : juce::ThreadPoolJob("lingering"), fState(state) {}

    JobStatus runJob() override
    {
        fState = 1;
        while (!shouldExit())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        fSteps.assign(1000, 7);
        fState = fSteps.back() == 7 ? 2 : 3;
        return jobHasFinished;
    }

private:
    std::atomic<int>& fState;
    std::vector<int> fSteps;
};

// The pool's own destructor would wait silently; the part waits in rounds and says so after each one.
TEST(WindowProcJobs, DestructionStopsAndJoinsTheJobsBeforeTheyGo)
{
    std::atomic<int> state{0};
    auto part = std::make_unique<cWindowProcJobs>();
    const int id = part->adoptJob(std::make_unique<cLingeringJob>(state));
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(part->hasJob(id));
    while (state == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cTraceCapture capture;
    part.reset();
    EXPECT_EQ(state, 2);
    EXPECT_EQ(capture.linesContaining("Not all thread pool jobs finished after 1000 ms, trying again").size(), 1u);
}

} // namespace
} // namespace DravelTest
