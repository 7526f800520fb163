// "getVersion" round trips on an open connection to the helper tool itself (its test variant, behind
// systemd-socket-activate as systemd runs it), against the same request frame echoed by a bare process on a
// Unix socket: the cost of the tool's reading, dispatching, logging and answering over the socket round trip.

#include "bench/SocketEcho.h"
#include "helpertool/protocol/HelperFrameIO.h"
#include "helpertool/protocol/HelperMessage.h"
#include "tests/support/HelperToolActivation.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using HelperProtocol::cMessage;

const cMessage kRequest{{"request", "getVersion"}};

void BM_ToolRoundTrip(benchmark::State& state)
{
    DravelTest::cTempDir folder;
    DravelTest::cHelperToolActivation tool(DRAVEL_HELPER_TOOL_TEST_PROGRAM, folder.path());
    const int fd = DravelTest::connectToSocket(tool.socketPath());
    if (fd < 0)
        std::abort();
    cMessage reply;
    for (auto _ : state) {
        if (HelperProtocol::writeFrame(fd, kRequest) != 0 ||
            HelperProtocol::readFrame(fd, reply).status != HelperProtocol::eReadStatus::kOk)
            std::abort();
        benchmark::DoNotOptimize(reply);
    }
    close(fd);
}
BENCHMARK(BM_ToolRoundTrip);

// Baseline: another process that sends back whatever arrives, on a Unix stream socket; the same frame both ways.
void BM_ProcessEcho(benchmark::State& state)
{
    std::string frame;
    HelperProtocol::encodeFrame(kRequest, frame);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    const pid_t echo = fork();
    if (echo == 0) {
        close(fds[0]);
        echoUntilClosed(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string back(frame.size(), '\0');
    for (auto _ : state) {
        echoRoundTrip(fds[0], frame, back);
        benchmark::DoNotOptimize(back);
    }
    close(fds[0]);
    int status = 0;
    waitpid(echo, &status, 0);
}
BENCHMARK(BM_ProcessEcho);

} // namespace

BENCHMARK_MAIN();
