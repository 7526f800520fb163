// The cost change notification adds to a write: setFloat with one direct observer, and with queued registrations
// (coalesced, queued from idle, or drained after every write), against setFloat of objects nobody observes; and
// processNotifications of 1000 pending items against a plain vector drain that calls the same observer.

#include "bench/ManualTiming.h"
#include "platform/common/model/ModelStore.h"

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

class cNullObserver : public Model::iObserver
{
public:
    // Never inlined, so that the drain baseline below makes a real call, as the store's delivery does.
    [[gnu::noinline]] void objectChanged(int id, int userId) override
    {
        benchmark::DoNotOptimize(calls += id + userId);
    }
    long calls = 0;
};

enum eRegistration
{
    kNone,
    kDirect,
    kQueued
};

// Objects of a fresh store, each with the same number of registrations (user ids 0, 1, ...) of the given kind,
// all through one handle.
struct cObservedObjects
{
    explicit cObservedObjects(eRegistration registration, int registrationsPerObject = 1, int objects = 1)
        : store(ModelStore_createInstance(objects + 2))
    {
        for (int i = 0; i < objects; ++i)
            ids.push_back(store->create(("P" + std::to_string(i)).c_str(), 0));
        if (registration == kNone)
            return;
        handle = store->createObserverHandle(&observer, registration == kDirect, objects * registrationsPerObject);
        for (const int id : ids)
            for (int userId = 0; userId < registrationsPerObject; ++userId)
                store->addListener(handle, id, userId, nullptr, false);
    }

    // One write of every object; every write changes the value.
    void write()
    {
        value = value >= 1000.0f ? 0.0f : value + 1.0f;
        for (const int id : ids)
            store->setFloat(id, value);
    }
    int process() { return handle ? store->processNotifications(handle) : 0; }

    Model::pStore store;
    std::vector<int> ids;
    cNullObserver observer;
    std::shared_ptr<Model::iObserverHandle> handle;
    float value = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// One object, one write per iteration

void BM_SetFloatUnobserved(benchmark::State& state)
{
    cObservedObjects object(kNone);
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatUnobserved);

void BM_SetFloatOneDirectObserver(benchmark::State& state)
{
    cObservedObjects object(kDirect);
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatOneDirectObserver);

// The registrations stay pending: every write after the first finds them queued already. Arg: registrations.
void BM_SetFloatQueuedRegistrations(benchmark::State& state)
{
    cObservedObjects object(kQueued, static_cast<int>(state.range(0)));
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatQueuedRegistrations)->Arg(1)->Arg(16);

// Every write queues the registrations, which are delivered at once: FIFO pushes, drain and calls.
void BM_SetFloatQueuedRegistrationsProcessed(benchmark::State& state)
{
    cObservedObjects object(kQueued, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        object.write();
        benchmark::DoNotOptimize(object.process());
    }
}
BENCHMARK(BM_SetFloatQueuedRegistrationsProcessed)->Arg(1)->Arg(16);

// ---------------------------------------------------------------------------------------------------------------
// Writes that queue from idle, the drain not timed: every iteration writes 256 objects once each, after a drain
// that left all their registrations idle. Arg: queued registrations per object (0: none, the baseline). Items:
// writes.

constexpr int kBatchObjects = 256;

void BM_SetFloatFromIdle(benchmark::State& state)
{
    const int registrations = static_cast<int>(state.range(0));
    cObservedObjects objects(registrations == 0 ? kNone : kQueued, registrations, kBatchObjects);
    DravelBench::timeOnlyMeasured(
        state, [&] { benchmark::DoNotOptimize(objects.process()); }, [&] { objects.write(); });
    state.SetItemsProcessed(state.iterations() * kBatchObjects);
}
BENCHMARK(BM_SetFloatFromIdle)->Arg(0)->Arg(16)->UseManualTime();

// ---------------------------------------------------------------------------------------------------------------
// Delivery of 1000 pending items (one queued registration on each of 1000 objects), the writes that queue them
// not timed, against draining a vector of 1000 item pointers into the same observer. Items: observer calls.

constexpr int kPending = 1000;

void BM_ProcessNotificationsPending(benchmark::State& state)
{
    cObservedObjects objects(kQueued, 1, kPending);
    int delivered = 0;
    DravelBench::timeOnlyMeasured(
        state, [&] { objects.write(); }, [&] { delivered = objects.process(); });
    if (delivered != kPending)
        state.SkipWithError("not every pending item was delivered");
    state.SetItemsProcessed(state.iterations() * kPending);
}
BENCHMARK(BM_ProcessNotificationsPending)->UseManualTime();

// What a pending item needs for its call, as a plain queue would keep it.
struct cPlainItem
{
    Model::iObserver* observer;
    int objectId;
    int userId;
};

void BM_VectorDrainPending(benchmark::State& state)
{
    cNullObserver observer;
    std::vector<cPlainItem> items;
    for (int id = 0; id < kPending; ++id)
        items.push_back({&observer, id, 0});
    std::vector<cPlainItem*> queue;
    std::vector<cPlainItem*> drained;
    queue.reserve(kPending);
    drained.reserve(kPending);
    DravelBench::timeOnlyMeasured(
        state,
        [&] {
            for (cPlainItem& item : items)
                queue.push_back(&item);
        },
        [&] {
            drained.swap(queue);
            for (const cPlainItem* item : drained)
                item->observer->objectChanged(item->objectId, item->userId);
            drained.clear();
        });
    if (observer.calls == 0)
        state.SkipWithError("the observer was not called");
    state.SetItemsProcessed(state.iterations() * kPending);
}
BENCHMARK(BM_VectorDrainPending)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
