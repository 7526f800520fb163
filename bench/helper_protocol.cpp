// One request and its reply on an open connection to the helper tool's service (the fake service of the tests,
// answering "getVersion"), against the same bytes sent over a socketpair to a thread that echoes them: the cost
// of the framing, the peer's decoding and encoding, over the bare socket round trip.

#include "bench/SocketEcho.h"
#include "dravel/DravelInstance/cHelperToolConnection.h"
#include "helpertool/protocol/HelperMessage.h"
#include "tests/support/FakeHelperService.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using HelperProtocol::cMessage;

const cMessage kRequest{{"request", "getVersion"}};

void BM_RequestRoundTrip(benchmark::State& state)
{
    DravelTest::cTempDir folder;
    DravelTest::cFakeHelperService service(folder / "helper.sock");
    service.install("1.0.4");
    auto connection = HelperToolFunctions::cHelperToolConnection::create({service.socketPath().string(), getuid()});
    cMessage reply;
    for (auto _ : state) {
        if (connection->sendMessageWithReplySync(kRequest, reply) != HelperToolFunctions::eXpcEvent::kNone)
            std::abort();
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RequestRoundTrip);

// Baseline: the request's frame bytes out and the same bytes back, through a thread that only echoes.
void BM_SocketpairEcho(benchmark::State& state)
{
    std::string frame;
    HelperProtocol::encodeFrame(kRequest, frame);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    std::thread echo([fd = fds[1]] { echoUntilClosed(fd); });
    std::string back(frame.size(), '\0');
    for (auto _ : state) {
        echoRoundTrip(fds[0], frame, back);
        benchmark::DoNotOptimize(back);
    }
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_SocketpairEcho);

} // namespace

BENCHMARK_MAIN();
