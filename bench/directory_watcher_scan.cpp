// The directory watcher's offline scan of 100k files (unchanged, and all new) against a recursive directory walk
// with one stat per entry; and a burst of 100k creates under live monitoring, free and with the notifier stalled so
// that the ring overflows and reports it, after which one offline scan finds every file. The burst's baseline is
// the same creates without a watcher.

#include "bench/BenchSize.h"
#include "bench/WavTree.h"
#include "dravel/globals/watcher/cDirectoryWatcher.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QIM::FileSystem {

// The burst benchmark holds the cache as a long owner operation would, as the watcher's tests do.
struct cDirectoryWatcherTestAccess
{
    static std::recursive_mutex& cacheMutex(cDirectoryWatcher& w) { return w.cacheMutex; }
};

} // namespace QIM::FileSystem

namespace {

namespace fs = std::filesystem;
using QIM::FileSystem::cDirectoryWatcher;
using QIM::FileSystem::cFileAttribute;
const int kFolders = benchSize(100, 4);
const int kFilesPerFolder = benchSize(1000, 50);
const int kFiles = kFolders * kFilesPerFolder;

struct cTree
{
    fs::path fPath;
    explicit cTree(const std::string& name) : fPath(fs::canonical(fs::temp_directory_path()) / name)
    {
        fs::remove_all(fPath);
        fs::create_directories(fPath);
    }
    ~cTree()
    {
        std::error_code ignored;
        fs::remove_all(fPath, ignored);
    }
    void fill() const { fillWavTree(fPath, kFolders, kFilesPerFolder); }
};

// One tree of 100k files shared by the scan benchmarks.
const cTree& scanTree()
{
    static const cTree tree("dravel-bench-scan-" + std::to_string(::getpid()));
    static const bool filled = (tree.fill(), true);
    benchmark::DoNotOptimize(filled);
    return tree;
}

size_t filesIn(const std::vector<cFileAttribute>& records)
{
    size_t n = 0;
    for (const auto& r : records)
        n += r.isDirectory ? 0 : 1;
    return n;
}

void BM_RecursiveIteratorWithStat(benchmark::State& state)
{
    const auto& tree = scanTree();
    for (auto _ : state) {
        size_t n = 0;
        struct stat st;
        for (const auto& entry : fs::recursive_directory_iterator(tree.fPath))
            n += ::stat(entry.path().c_str(), &st) == 0 ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}

void BM_OfflineScanUnchanged(benchmark::State& state)
{
    const auto& tree = scanTree();
    cDirectoryWatcher w({}, nullptr, nullptr, {".wav"}, false);
    w.addPaths({tree.fPath.string()});
    w.getOfflineNotifications(nullptr);
    for (auto _ : state) {
        const auto changes = w.getOfflineNotifications(nullptr);
        if (!changes.empty())
            state.SkipWithError("an unchanged tree gave changes");
    }
}

void BM_OfflineScanAllNew(benchmark::State& state)
{
    const auto& tree = scanTree();
    cDirectoryWatcher w({}, nullptr, nullptr, {".wav"}, false);
    w.addPaths({tree.fPath.string()});
    for (auto _ : state) {
        state.PauseTiming();
        w.resyncInternalDb({});
        state.ResumeTiming();
        const auto changes = w.getOfflineNotifications(nullptr);
        if (filesIn(changes) != static_cast<size_t>(kFiles))
            state.SkipWithError("the scan missed files");
    }
}

void BM_BurstOfCreatesBare(benchmark::State& state)
{
    for (auto _ : state) {
        cTree tree("dravel-bench-burst-bare-" + std::to_string(::getpid()));
        tree.fill();
    }
}

// Overflow reports (the watcher's ring or the kernel's queue, both ask for a resync) and the files the offline
// scan then knows, as counters. With the argument 1 the cache is held during the burst, as by a long scan of
// another root, so that the notifier stalls at its first look-up and the ring fills.
void BM_BurstOfCreatesThenScan(benchmark::State& state)
{
    const bool stallNotifier = state.range(0) != 0;
    for (auto _ : state) {
        cTree tree("dravel-bench-burst-" + std::to_string(::getpid()));
        std::atomic<int> resyncRequests{0};
        cDirectoryWatcher w(
            {}, nullptr, [&](bool resync, std::string) { resyncRequests += resync ? 1 : 0; }, {".wav"}, false);
        w.addPaths({tree.fPath.string()});
        w.startMonitoring();
        {
            std::unique_lock<std::recursive_mutex> held(QIM::FileSystem::cDirectoryWatcherTestAccess::cacheMutex(w),
                                                        std::defer_lock);
            if (stallNotifier)
                held.lock();
            tree.fill();
        }
        w.stopMonitoring(); // what the notifier has not settled is dropped, as the resync request says
        w.getOfflineNotifications(nullptr);
        const size_t known = filesIn(w.resyncExternalDb({}));
        state.counters["resync_requests"] = resyncRequests.load();
        state.counters["files_known_after_scan"] = static_cast<double>(known);
        if (known != static_cast<size_t>(kFiles))
            state.SkipWithError("the scan after the burst missed files");
    }
}

BENCHMARK(BM_RecursiveIteratorWithStat)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OfflineScanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OfflineScanAllNew)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BurstOfCreatesBare)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BurstOfCreatesThenScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
