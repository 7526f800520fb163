// One run of the system's true program to its end as "runSubprocess" does it: the search in PATH, three pipes, the
// poll loop over them and the wait. Against a bare posix_spawn of the same program and waitpid in the same run.

#include "dravel/DravelGUI/procs/Subprocess.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void BM_RunSubprocess(benchmark::State& state)
{
    cSubprocessRequest request;
    request.fCommand = "true";
    for (auto _ : state) {
        const cSubprocessOutcome outcome = runSubprocessToEnd(request, [] { return false; });
        benchmark::DoNotOptimize(outcome.fExitCode);
    }
}
BENCHMARK(BM_RunSubprocess)->UseRealTime();

void BM_PosixSpawnAndWait(benchmark::State& state)
{
    char program[] = "true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawnp failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_PosixSpawnAndWait)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
