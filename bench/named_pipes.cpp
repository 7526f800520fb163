// A message round trip between the two ends of a named pipe in one process, as the scripts of the two copies use
// it: the creating end sends "ping", the connecting end's reading thread queues it, the caller polls it off and
// sends "pong" back the same way. Against a plain socketpair ping-pong in the same run, where another thread
// echoes each message from a blocking read: both make two thread hand-overs per round trip.

#include "bench/BenchTempDir.h"
#include "dravel/DravelGUI/procs/NamedPipes.h"
#include "platform/common/model/ModelStore.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string pollMessage(cDravelInterprocessConnection& end)
{
    for (;;) {
        std::string text = end.receiveMessage();
        if (!text.empty())
            return text;
        std::this_thread::yield();
    }
}

void BM_PipeRoundTrip(benchmark::State& state)
{
    const std::filesystem::path runtime = makeBenchTempDir("bench_named_pipes");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    {
        const Model::pStore store = ModelStore_createInstance(100);
        const std::string name = "bench-" + std::to_string(getpid());
        cDravelInterprocessConnection creator(store, true, name);
        cDravelInterprocessConnection connector(store, false, name);
        const juce::MemoryBlock ping("ping", 4);
        const juce::MemoryBlock pong("pong", 4);
        for (auto _ : state) {
            creator.sendMessage(ping);
            benchmark::DoNotOptimize(pollMessage(connector));
            connector.sendMessage(pong);
            benchmark::DoNotOptimize(pollMessage(creator));
        }
    }
    std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

void BM_SocketPairRoundTrip(benchmark::State& state)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([fd = ends[1]] {
        char buffer[4];
        while (read(fd, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer))
            if (write(fd, "pong", 4) != 4)
                break;
    });
    char buffer[4];
    for (auto _ : state) {
        if (write(ends[0], "ping", 4) != 4 || read(ends[0], buffer, sizeof buffer) != 4)
            state.SkipWithError("socketpair round trip");
        benchmark::DoNotOptimize(buffer);
    }
    shutdown(ends[0], SHUT_RDWR);
    echo.join();
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
