// The audio thread's parameter read: cFloatParam::getScaledAndSmoothed against a cached read (a flag test and the
// load of a value computed before), so the ratio is what scaling and smoothing add; the store read is shown
// beside them. Counts heap allocations inside the timed loops; any allocation fails the run.

#include "bench/AllocationCounter.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cMetaData.h"

#include <benchmark/benchmark.h>

namespace {

constexpr float kRate = 44100.0f / 64.0f;

struct cFixture
{
    Model::pStore store = ModelStore_createInstance(16);
    std::shared_ptr<Model::iObserverHandle> handle = store->createObserverHandle(nullptr, true, -1);
    Model::cFloatParam param;

    explicit cFixture(float smoothTime)
    {
        param.initWithSmoothing(store, "Cutoff", -1, handle, 0.0f, smoothTime, 0.2f, false, Model::Log, 20.0f, 20000.0f,
                                632.0f, "%.0f Hz");
        param.getScaledAndSmoothed(kRate);
        param = 1.0f;
    }
};

// Times read() and fails the run when the loop allocated.
template <typename tRead> void timeReads(benchmark::State& state, tRead read)
{
    const long before = DravelBench::gAllocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    DravelBench::reportAllocations(state, before, true);
}

// The shape of a parameter's cache: a flag that notifications lower and the value read when it was raised. Once
// filled, a read is a flag test and a load.
struct cCachedFloat
{
    const float* fSource;
    std::atomic<bool> fValid{false};
    float fValue = 0.0f;

    float read()
    {
        if (!fValid.load()) {
            fValid.store(true);
            fValue = *fSource;
        }
        return fValue;
    }
};

void BM_CachedRead(benchmark::State& state)
{
    const float source = 632.0f;
    cCachedFloat cached{&source};
    timeReads(state, [&] { return cached.read(); });
}
BENCHMARK(BM_CachedRead);

// The parameter's own cached scaled read, for comparison with the plain cache above.
void BM_GetScaledCached(benchmark::State& state)
{
    cFixture f(0.05f);
    f.param.getScaled(false);
    timeReads(state, [&] { return f.param.getScaled(false); });
}
BENCHMARK(BM_GetScaledCached);

void BM_StoreGetFloat(benchmark::State& state)
{
    cFixture f(0.05f);
    timeReads(state, [&] { return f.store->getFloat(f.param.id()); });
}
BENCHMARK(BM_StoreGetFloat);

// Arg 0: the value has reached its target and the caches are valid (the usual case). Arg 1: every call takes a
// smoothing step (a move that takes far longer than the run).
void BM_GetScaledAndSmoothed(benchmark::State& state)
{
    cFixture f(state.range(0) == 0 ? 0.0f : 1.0e6f);
    timeReads(state, [&] { return f.param.getScaledAndSmoothed(kRate); });
}
BENCHMARK(BM_GetScaledAndSmoothed)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
