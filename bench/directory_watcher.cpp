// Latency from creating a file to its record in the directory watcher's notification buffer, and to its settled
// online record, p50 and p95 over 1000 files, against a bare inotify read loop on the same kind of folder measured
// in the same run.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace QIM::FileSystem {

// The benchmark reaches the back end and the buffer as the watcher's tests do.
struct cDirectoryWatcherTestAccess
{
    static void start(cDirectoryWatcher& w)
    {
        std::lock_guard<std::mutex> lock(w.pathsMutex);
        w.impl->startMonitoring();
    }
    // Waits until the buffer holds a record for path, then empties the buffer.
    static void waitAndClear(cDirectoryWatcher& w, const std::string& path)
    {
        std::unique_lock<std::mutex> lock(w.bufferMutex);
        w.bufferCondition.wait(lock, [&] {
            for (const auto& r : w.notificationBuffer)
                if (r.path.string() == path)
                    return true;
            return false;
        });
        w.notificationBuffer.clear();
    }
};

} // namespace QIM::FileSystem

namespace {

namespace fs = boost::filesystem;
using tClock = std::chrono::steady_clock;
constexpr int kFiles = 1000;

struct cFolder
{
    fs::path fPath = fs::canonical(fs::temp_directory_path()) / fs::unique_path("dravel-bench-watch-%%%%-%%%%");
    cFolder() { fs::create_directories(fPath); }
    ~cFolder()
    {
        boost::system::error_code ignored;
        fs::remove_all(fPath, ignored);
    }
};

void createFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// Times kFiles creations, each until waitSeen(path) returns, and reports p50 and p95 in microseconds.
template <typename tWait> void measure(benchmark::State& state, const fs::path& folder, tWait&& waitSeen)
{
    std::vector<double> latencies;
    int n = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < kFiles; ++i, ++n) {
            const std::string path = (folder / ("f" + std::to_string(n) + ".wav")).string();
            const auto start = tClock::now();
            createFile(path);
            waitSeen(path);
            latencies.push_back(std::chrono::duration<double, std::micro>(tClock::now() - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p95_us"] = latencies[latencies.size() * 95 / 100];
}

void BM_WatcherCreateToBuffer(benchmark::State& state)
{
    cFolder folder;
    QIM::FileSystem::cDirectoryWatcher w({}, nullptr, nullptr, {".wav"}, false);
    w.addPaths({folder.fPath});
    QIM::FileSystem::cDirectoryWatcherTestAccess::start(w);
    measure(state, folder.fPath,
            [&](const std::string& path) { QIM::FileSystem::cDirectoryWatcherTestAccess::waitAndClear(w, path); });
}

// The whole path: back end, buffer, notifier thread, cache and the online list, woken by the listener.
void BM_WatcherCreateToOnlineRecord(benchmark::State& state)
{
    cFolder folder;
    std::mutex mutex;
    std::condition_variable listened;
    uint64_t calls = 0;
    QIM::FileSystem::cDirectoryWatcher w(
        {},
        [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++calls;
            }
            listened.notify_all();
        },
        nullptr, {".wav"}, false);
    w.addPaths({folder.fPath});
    w.startMonitoring();
    measure(state, folder.fPath, [&](const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const uint64_t seen = calls;
            for (const auto& r : w.getOnlineNotifications())
                if (r.actionType == QIM::FileSystem::Added && (r.rootPath / r.path).string() == path)
                    return;
            listened.wait(lock, [&] { return calls != seen; });
        }
    });
    w.stopMonitoring();
}

// Baseline: one watch and a thread that reads the descriptor and hands each created name over.
void BM_BareInotifyReadLoop(benchmark::State& state)
{
    cFolder folder;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    ::inotify_add_watch(fd, folder.fPath.c_str(), IN_CREATE | IN_CLOSE_WRITE);
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::string> names;
    std::thread reader([&] {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents)
                return;
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (e->len) {
                    std::lock_guard<std::mutex> lock(mutex);
                    names.push_back((folder.fPath / e->name).string());
                    seen.notify_one();
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    });
    measure(state, folder.fPath, [&](const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        seen.wait(lock, [&] { return std::find(names.begin(), names.end(), path) != names.end(); });
        names.clear();
    });
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    reader.join();
    ::close(fd);
    ::close(wake);
}

BENCHMARK(BM_BareInotifyReadLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherCreateToBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherCreateToOnlineRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
