// A paint of 50 batches through the background drawer, whose interpreter spends 50 us per batch while the producer
// spends 50 us building each batch, against the same paint drawn synchronously (produce, then interpret, batch by
// batch) in the same run. Goal: at most 0.65 times the synchronous time. The overlap needs a second free core: on a
// machine busy with other work the drawing thread waits for one, so measure it idle (or under `chrt -f`).

#include "bench/BenchSize.h"
#include "dravel/AsyncDrawer/cAsyncDrawer.h"

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBatches = 50;
constexpr int kFloatsPerBatch = 90;
const std::chrono::microseconds kWork(50);

// Busy for the whole time, as interpreting and script code are: a sleep would free the core.
void spin(std::chrono::microseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        benchmark::ClobberMemory();
}

class cCostlyInterpreter : public iDrawSpecInterpreter
{
public:
    void drawFromFloatSpec(sdBitmap&, int count, float* floats, const std::vector<std::string>&) override
    {
        benchmark::DoNotOptimize(floats[count - 1]);
        spin(kWork);
    }
};

void BM_PaintSynchronously(benchmark::State& state)
{
    cCostlyInterpreter interpreter;
    sdBitmap bitmap;
    bitmap.Create(64, 64, 1);
    std::vector<float> batch;
    const int batches = benchSize(kBatches, 2);
    for (auto _ : state) {
        for (int b = 0; b < batches; ++b) {
            batch.assign(kFloatsPerBatch + iDrawSpecInterpreter::kFloatPadding, 0.0f);
            spin(kWork);
            interpreter.drawFromFloatSpec(bitmap, kFloatsPerBatch, batch.data(), {});
        }
    }
}
BENCHMARK(BM_PaintSynchronously)->Unit(benchmark::kMicrosecond);

void BM_PaintThroughDrawer(benchmark::State& state)
{
    cCostlyInterpreter interpreter;
    sdBitmap bitmap;
    bitmap.Create(64, 64, 1);
    cAsyncDrawer drawer;
    const int batches = benchSize(kBatches, 2);
    for (auto _ : state) {
        drawer.startDrawCycle(&interpreter, &bitmap);
        drawer.setClip({0, 0, 64, 64});
        for (int b = 0; b < batches; ++b) {
            for (int f = 0; f < kFloatsPerBatch; ++f)
                drawer.pushFloat(float(f));
            spin(kWork);
            drawer.endDrawBatch();
        }
        drawer.fillAlpha(1);
        drawer.endDrawCycle();
    }
}
BENCHMARK(BM_PaintThroughDrawer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
