// The cost change notification adds to a write: setFloat with one direct observer, and with one queued
// registration (coalesced, or drained after every write), against setFloat of an object nobody observes.

#include "platform/common/model/ModelStore.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class cNullObserver : public Model::iObserver
{
public:
    void objectChanged(int id, int userId) override { benchmark::DoNotOptimize(calls += id + userId); }
    long calls = 0;
};

enum eRegistration
{
    kNone,
    kDirect,
    kQueued
};

// One object of a fresh store, with one registration of the given kind.
struct cObservedObject
{
    explicit cObservedObject(eRegistration registration)
    {
        if (registration == kNone)
            return;
        handle = store->createObserverHandle(&observer, registration == kDirect, -1);
        store->addListener(handle, id, 0, nullptr, false);
    }

    // Every write changes the value.
    void write()
    {
        value = value >= 1000.0f ? 0.0f : value + 1.0f;
        store->setFloat(id, value);
    }

    Model::pStore store = ModelStore_createInstance(16);
    const int id = store->create("Gain", 0);
    cNullObserver observer;
    std::shared_ptr<Model::iObserverHandle> handle;
    float value = 0;
};

void BM_SetFloatUnobserved(benchmark::State& state)
{
    cObservedObject object(kNone);
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatUnobserved);

void BM_SetFloatOneDirectObserver(benchmark::State& state)
{
    cObservedObject object(kDirect);
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatOneDirectObserver);

// The registration stays pending: every write after the first finds it queued already.
void BM_SetFloatOneQueuedRegistration(benchmark::State& state)
{
    cObservedObject object(kQueued);
    for (auto _ : state)
        object.write();
}
BENCHMARK(BM_SetFloatOneQueuedRegistration);

// Every write queues the registration, which is delivered at once: FIFO push, drain and call.
void BM_SetFloatOneQueuedRegistrationProcessed(benchmark::State& state)
{
    cObservedObject object(kQueued);
    for (auto _ : state) {
        object.write();
        benchmark::DoNotOptimize(object.store->processNotifications(object.handle));
    }
}
BENCHMARK(BM_SetFloatOneQueuedRegistrationProcessed);

} // namespace

BENCHMARK_MAIN();
