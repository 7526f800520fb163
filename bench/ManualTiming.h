#pragma once
// For benchmarks registered with UseManualTime: each iteration prepares its state untimed, then only the measured
// step counts. The clock costs two reads per iteration, so the step should take microseconds, not nanoseconds.

#include <chrono>

#include <benchmark/benchmark.h>

namespace DravelBench {

template <typename tPrepare, typename tMeasured>
void timeOnlyMeasured(benchmark::State& state, tPrepare&& prepare, tMeasured&& measured)
{
    for (auto _ : state) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        measured();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

} // namespace DravelBench
