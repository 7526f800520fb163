#pragma once
// Counts the program's heap allocations through a replaced global operator new, so that a benchmark can show
// that its timed loop allocates nothing. Include it in one translation unit of a program only.

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

namespace DravelBench {
inline std::atomic<long> gAllocations{0};

// Publishes the allocations made since `before` per iteration as the counter "allocations"; when failOnAny is
// set, a run that allocated at all is reported as an error.
inline void reportAllocations(benchmark::State& state, long before, bool failOnAny)
{
    const long allocations = gAllocations.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (failOnAny && allocations != 0)
        state.SkipWithError("allocated in the timed loop");
}
} // namespace DravelBench

void* operator new(std::size_t size)
{
    DravelBench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
