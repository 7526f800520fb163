// The instance's offline renderer: batches per second through run (the render-state protocol and the zeroing of
// the buffer set around each batch) against processI called in a bare loop on the same instance and engine; and
// a host process call refused by the render state against an empty function.

#include "bench/ManualTiming.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "platform/common/Alert.h"
#include "tests/support/CountingAudioEngine.h"
#include "tests/support/instance/InstanceGlobals.h"

#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

struct cDravelInstanceBenchAccess
{
    static void processI(cDravelInstance& instance, int frames, float* const* channels, int inputs, int outputs)
    {
        instance.processI(frames, channels, inputs, outputs, 0, nullptr);
    }
};

namespace {

constexpr int kBatches = 200000;
constexpr int kChannels = 2;

class cBenchInstance
{
public:
    cBenchInstance()
    {
        fGlobals->saveTextResource("luasystem", "BaseSystem.lua", false,
                                   "function luaErrorFunc(m) return tostring(m) end", false);
        fInstance = std::make_unique<cDravelInstance>(nullptr);
        fInstance->prepare(kChannels, kChannels, 48000.0f, 64, true);
    }
    ~cBenchInstance() { fInstance.reset(); }

    cDravelInstance& instance() { return *fInstance; }
    int batches() const { return fEngines.counts().process.load(); }

private:
    std::shared_ptr<DravelTest::cInstanceGlobals> fGlobals = std::make_shared<DravelTest::cInstanceGlobals>();
    DravelTest::cGlobalsRegistration fRegistration{fGlobals};
    DravelTest::cCountingEngineRegistration fEngines;
    std::unique_ptr<cDravelInstance> fInstance;
};

void BM_OfflineBatchesThroughRun(benchmark::State& state)
{
    cBenchInstance bench;
    // Steady rendering only: the thread's 1 ms poll before the first batch is left out of the timing.
    bench.instance().setOfflineRendering(true);
    int target = 0;
    DravelBench::timeOnlyMeasured(
        state,
        [&] {
            const int now = bench.batches();
            while (bench.batches() == now)
                std::this_thread::yield();
            target = bench.batches() + kBatches;
        },
        [&] {
            // The waiting thread sleeps, so that it does not compete with the renderer for the engine's counter.
            while (bench.batches() < target)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
    bench.instance().setOfflineRendering(false);
    state.SetItemsProcessed(state.iterations() * kBatches);
}
BENCHMARK(BM_OfflineBatchesThroughRun)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessIBareLoop(benchmark::State& state)
{
    cBenchInstance bench;
    std::vector<float> samples(64 * kChannels);
    float* channels[kChannels] = {samples.data(), samples.data() + 64};
    DravelBench::timeOnlyMeasured(
        state, [] {},
        [&] {
            for (int i = 0; i < kBatches; ++i)
                cDravelInstanceBenchAccess::processI(bench.instance(), 64, channels, kChannels, kChannels);
        });
    state.SetItemsProcessed(state.iterations() * kBatches);
}
BENCHMARK(BM_ProcessIBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RefusedProcess(benchmark::State& state)
{
    cBenchInstance bench;
    bench.instance().setOfflineRendering(true);
    std::vector<float> samples(64 * kChannels);
    float* channels[kChannels] = {samples.data(), samples.data() + 64};
    for (auto _ : state)
        bench.instance().process(64, channels, kChannels, kChannels, 0, nullptr);
    bench.instance().setOfflineRendering(false);
}
BENCHMARK(BM_RefusedProcess);

__attribute__((noinline)) void emptyProcess(int, float* const*, int, int, int, const PlugWrap::cMidiEvent*)
{
    benchmark::ClobberMemory();
}

void BM_EmptyFunction(benchmark::State& state)
{
    std::vector<float> samples(64 * kChannels);
    float* channels[kChannels] = {samples.data(), samples.data() + 64};
    for (auto _ : state)
        emptyProcess(64, channels, kChannels, kChannels, 0, nullptr);
}
BENCHMARK(BM_EmptyFunction);

} // namespace

BENCHMARK_MAIN();
