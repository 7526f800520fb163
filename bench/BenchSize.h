#pragma once
// Fixture sizes of the benchmarks that build large trees or files: the full size for a measurement, a small one when
// the test build's smoke run (DRAVEL_BENCH_SMOKE set) only checks that the program still runs from start to exit.

#include <cstdlib>

inline bool benchSmokeRun()
{
    static const bool smoke = std::getenv("DRAVEL_BENCH_SMOKE") != nullptr;
    return smoke;
}

template <typename T> T benchSize(T full, T smoke)
{
    return benchSmokeRun() ? smoke : full;
}
