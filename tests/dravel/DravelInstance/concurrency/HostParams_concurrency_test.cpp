// Host parameters and the plug-in state across threads: a host write on one thread must not hold back a script
// change made on another meanwhile, and setState waits for its named mutex.

#include "tests/support/instance/InstanceFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace DravelTest {
namespace {

// The seed turns on "AlwaysPushAutomationToHost", so a change in the store goes out to the
// recording host without an explicit push.
class cHostParamThreads : public cInstanceTest
{
protected:
    cHostParamThreads()
    {
        fGlobals->fSeed = [this](const Model::pStore& store) {
            fP0 = addHostParam(store, "p0", "%");
            fP1 = addHostParam(store, "p1", "%");
            store->setFloat(store->create("AlwaysPushAutomationToHost", 0), 1.0f);
        };
    }
    std::unique_ptr<cDravelInstance> bootRecorded() { return std::make_unique<cDravelInstance>(&fRecorder); }
    size_t count(const std::string& event) const
    {
        // One local copy, because both iterators must come from the same container.
        const auto events = fRecorder.events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }

    cRecordingHost fRecorder;
    int fP0 = -1;
    int fP1 = -1;
};

// Holds the host's write of p0 open (inside the store's notification) until the script's write is done.
class cHoldingObserver : public Model::iObserver
{
public:
    // Good for a single notification only: a second set_value or get_future on the same promise
    // would throw. The time limit lets the host's write go on even if the script never reports
    // back.
    void objectChanged(int, int) override
    {
        hostInside.set_value();
        scriptDone.get_future().wait_for(std::chrono::seconds(10));
    }

    std::promise<void> hostInside;
    std::promise<void> scriptDone;
};

TEST_F(cHostParamThreads, AScriptChangeDuringAHostWriteOnAnotherThreadReachesTheHost)
{
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    cHoldingObserver holder;
    const auto handle = store->createObserverHandle(&holder, true, -1);
    // Listens to p0 alone, so the script's write of p1 does not run into the wait in
    // objectChanged.
    store->addListener(handle, fP0, 0, nullptr, false);
    auto inside = holder.hostInside.get_future();

    std::thread host([&] { instance->setParam(0, 0.5f); });
    ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The host thread is still inside setParam here. If the guard against echoing host writes
    // covered the whole instance and not just the writing thread, this change would be lost.
    store->setFloat(fP1, 0.25f);
    holder.scriptDone.set_value();
    host.join();

    // The host's own write of p0 is not sent back to it.
    EXPECT_EQ(fRecorder.events(), (std::vector<std::string>{"begin 1", "set 1 0.25", "end 1"}));
    EXPECT_EQ(instance->getParam(0), 0.5f);
    store->removeListener(handle, fP0, 0, nullptr);
}

TEST_F(cHostParamThreads, HostWritesAndScriptChangesInParallel)
{
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    constexpr int kChanges = 500;
    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int k = 0; !stop; ++k)
            instance->setParam(0, static_cast<float>(k % 100) / 100.0f);
    });
    // Each value differs from the one before, since a write that changes nothing sends no gesture
    // and the counts below would fall short.
    for (int k = 1; k <= kChanges; ++k)
        store->setFloat(fP1, static_cast<float>(k));
    stop = true;
    host.join();
    // Every script change went out as one whole gesture; no host write came back.
    EXPECT_EQ(count("begin 1"), static_cast<size_t>(kChanges));
    EXPECT_EQ(count("end 1"), static_cast<size_t>(kChanges));
    EXPECT_EQ(count("set 1 500"), 1u);
    EXPECT_EQ(count("begin 0"), 0u);
}

// The test holds the mutex under the name that setState builds from the instance id, so the other
// thread has to wait. The counter still at 0 shows that nothing was applied before the lock.
TEST_F(cHostParamThreads, SetStateWaitsForItsNamedMutex)
{
    auto instance = bootRecorded();
    std::map<std::string, std::string> state;
    instance->getState(state);
    const std::string name = "SetState" + std::to_string(instance->getStore()->getInstanceId());
    auto held = fGlobals->lockMutex(name, false);
    auto applying = std::async(std::launch::async, [&] { instance->setState(state); });
    EXPECT_EQ(applying.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(number(*instance, "SetStateCounter"), 0.0f);
    held.reset();
    // Waits for the end of setState and rethrows an exception from it, so the counter is read only
    // after the state is applied.
    applying.get();
    EXPECT_EQ(number(*instance, "SetStateCounter"), 1.0f);
}

} // namespace
} // namespace DravelTest
