// A round trip on the broadcast bus between two processes, up to the receive callback: this process broadcasts
// "ping", the other answers each ping with a broadcast "pong" from its receive callback. Both sends reach both
// members (the sender's own socket too), credentials are checked and the datagrams decoded. Against a bare Unix
// datagram ping-pong between two processes in the same run: one socket each, sendto and a blocking recv.

#include "platform/linux/BroadcastBus.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh folder for one benchmark run, removed again at its end.
class cScratchFolder
{
public:
    cScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dravel-bench-bus-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            fPath = pattern;
    }
    ~cScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    const std::filesystem::path& path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

int boundSocket(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The other process of a benchmark: forked at once, it runs body, which calls its argument once it is ready to
// answer. The parent waits for that with ready() and, after telling it to stop, for its end with finish().
class cPeerProcess
{
public:
    template <typename tBody> explicit cPeerProcess(tBody&& body)
    {
        if (pipe(fReady) != 0)
            return;
        fPid = fork();
        if (fPid == 0)
            _exit(body([this] { (void)!write(fReady[1], "x", 1); }));
    }
    ~cPeerProcess()
    {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            finish();
        }
        for (int fd : fReady)
            if (fd >= 0)
                close(fd);
    }
    bool ready()
    {
        char c = 0;
        return fPid > 0 && read(fReady[0], &c, 1) == 1;
    }
    void finish()
    {
        int status = 0;
        if (fPid > 0)
            waitpid(fPid, &status, 0);
        fPid = -1;
    }

private:
    int fReady[2] = {-1, -1};
    pid_t fPid = -1;
};

void BM_BareDatagramPingPong(benchmark::State& state)
{
    cScratchFolder folder;
    const std::string here = (folder.path() / "here").string(), there = (folder.path() / "there").string();
    cPeerProcess peer([&](auto ready) {
        sockaddr_un own{}, back{};
        const int fd = boundSocket(there, own);
        back.sun_family = AF_UNIX;
        here.copy(back.sun_path, sizeof(back.sun_path) - 1);
        ready();
        char buffer[64];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0 || buffer[0] == 's')
                return 0;
            sendto(fd, "pong", 4, 0, reinterpret_cast<const sockaddr*>(&back), sizeof(back));
        }
    });
    sockaddr_un own{}, other{};
    const int fd = boundSocket(here, own);
    if (fd < 0 || !peer.ready()) {
        state.SkipWithError("no socket");
        return;
    }
    other.sun_family = AF_UNIX;
    there.copy(other.sun_path, sizeof(other.sun_path) - 1);
    const auto* to = reinterpret_cast<const sockaddr*>(&other);
    char buffer[64];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sendto(fd, "ping", 4, 0, to, sizeof(other));
        benchmark::DoNotOptimize(recv(fd, buffer, sizeof(buffer), 0));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sendto(fd, "stop", 4, 0, to, sizeof(other));
    peer.finish();
    close(fd);
}
BENCHMARK(BM_BareDatagramPingPong)->UseManualTime();

void BM_BusRoundTrip(benchmark::State& state)
{
    cScratchFolder folder;
    const QIM::cBroadcastBusPlace place{(folder.path() / "bus").string(), geteuid()};
    cPeerProcess peer([&](auto ready) {
        std::atomic<bool> stop{false};
        QIM::cBroadcastBus* answering = nullptr;
        QIM::cBroadcastBus::cOptions options;
        options.place = place;
        const pid_t self = getpid();
        options.onReceive = [&](const QIM::cBroadcastBus::cReceived& received) {
            if (received.pid == self)
                return;
            if (received.datagram.text == "ping")
                answering->send("pong");
            else if (received.datagram.text == "stop")
                stop = true;
        };
        std::string failure;
        auto bus = QIM::cBroadcastBus::join(options, failure);
        if (!bus)
            return 1;
        answering = bus.get();
        ready();
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    });
    // The receive callback stamps the time a pong arrived; the wait for it is not timed, so the round trip ends
    // in the callback, as the bare one ends when recv returns.
    std::atomic<long> pongs{0};
    std::atomic<std::chrono::steady_clock::rep> arrivedAt{0};
    QIM::cBroadcastBus::cOptions options;
    options.place = place;
    const pid_t self = getpid();
    options.onReceive = [&](const QIM::cBroadcastBus::cReceived& received) {
        if (received.pid != self && received.datagram.text == "pong") {
            arrivedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            pongs.fetch_add(1, std::memory_order_release);
            pongs.notify_one();
        }
    };
    std::string failure;
    auto bus = QIM::cBroadcastBus::join(options, failure);
    if (!bus || !peer.ready()) {
        state.SkipWithError(("no bus: " + failure).c_str());
        return;
    }
    long expected = 0;
    for (auto _ : state) {
        ++expected;
        const auto start = std::chrono::steady_clock::now();
        bus->send("ping");
        for (long now = pongs.load(std::memory_order_acquire); now < expected;
             now = pongs.load(std::memory_order_acquire))
            pongs.wait(now, std::memory_order_acquire);
        const std::chrono::steady_clock::duration end(arrivedAt.load(std::memory_order_relaxed));
        state.SetIterationTime(std::chrono::duration<double>(end - start.time_since_epoch()).count());
    }
    bus->send("stop");
    peer.finish();
}
BENCHMARK(BM_BusRoundTrip)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
