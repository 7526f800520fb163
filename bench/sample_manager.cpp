// The sample manager's two costs. The job ring: 32-byte load jobs pushed one request at a time by 1 and 4 producer
// threads and popped in batches of 256 by one consumer, as the loader takes them, against
// boost::lockfree::queue<cAELoadJob> (bounded, preallocated, popped one job at a time) in the same run; goal at most
// 1.5 times its time per job. The loader: a whole set of qvac files (1 GiB) loaded cold through the manager's
// loader thread, against a plain sequential pread loop over the same files, cold as well (every file's cached pages
// dropped with posix_fadvise first); goal at least 0.8 times its bytes per second.

#include "bench/BenchSize.h"
#include "bench/BenchTempDir.h"
#include "dravel/resources/catalog/cZVResourceCatalogs.h"
#include "platform/audio/SampleManager/scAESampleManager.h"
#include "platform/common/StringConversion.h"
#include "platform/common/model/cLockFreeFifo.h"
#include "tests/support/samples/SampleSupplierFixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kRingJobs = 65536;
constexpr int kIntake = 256;

cAELoadJob benchJob(int producer, int n)
{
    return cAELoadJob(eAELoadPriority(1 + n % 4), n, nullptr, producer, 1);
}

// Producers push their share one job at a time (yielding while full) while the calling thread pops everything.
template <typename tPush, typename tPop> void runRing(benchmark::State& state, tPush push, tPop pop)
{
    const int producers = static_cast<int>(state.range(0));
    const int perProducer = benchSize(200000, 2000);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int n = 0; n < perProducer; ++n) {
                    const cAELoadJob job = benchJob(p, n);
                    while (!push(job))
                        std::this_thread::yield();
                }
            });
        int64_t received = 0;
        int64_t checksum = 0;
        while (received < int64_t(producers) * perProducer) {
            const int got = pop(checksum);
            if (got == 0)
                std::this_thread::yield();
            received += got;
        }
        for (std::thread& thread : threads)
            thread.join();
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations() * producers * perProducer);
}

void BM_JobRing(benchmark::State& state)
{
    cLockFreeFifo<cAELoadJob> ring(kRingJobs);
    cAELoadJob batch[kIntake];
    runRing(
        state, [&](const cAELoadJob& job) { return ring.push(1, &job) == 1; },
        [&](int64_t& checksum) {
            const int got = ring.pop(kIntake, batch);
            for (int i = 0; i < got; ++i)
                checksum += batch[i].fKey;
            return got;
        });
}
BENCHMARK(BM_JobRing)->Arg(1)->Arg(4)->UseRealTime();

void BM_BoostLockfreeQueue(benchmark::State& state)
{
    boost::lockfree::queue<cAELoadJob> queue(kRingJobs);
    runRing(
        state, [&](const cAELoadJob& job) { return queue.bounded_push(job); },
        [&](int64_t& checksum) {
            int got = 0;
            cAELoadJob job;
            while (got < kIntake && queue.pop(job)) {
                checksum += job.fKey;
                ++got;
            }
            return got;
        });
}
BENCHMARK(BM_BoostLockfreeQueue)->Arg(1)->Arg(4)->UseRealTime();

// A folder of qvac files (copies of one file of 1024 clusters) filling the wanted size, written to disk.
struct cQvacFolder
{
    cQvacFolder()
    {
        fDir = makeBenchTempDir("bench_sample_manager");
        const std::vector<uint8_t> bytes = DravelTest::qvacSupplierFile(benchSize(1024, 8)).fBytes;
        const int64_t wanted = benchSize<int64_t>(int64_t(1) << 30, int64_t(1) << 20);
        for (int i = 0; fBytes < wanted; ++i) {
            fNames.push_back("s" + std::to_string(i) + ".qvac");
            std::ofstream(fDir / fNames.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            fBytes += int64_t(bytes.size());
        }
        sync();
    }
    ~cQvacFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fDir, ignored);
    }
    // Drops the files' pages from the cache, so the next read comes from the device.
    void dropCache() const
    {
        for (const std::string& name : fNames)
            dropCachedPages(fDir / name);
    }

    std::filesystem::path fDir;
    std::vector<std::string> fNames;
    int64_t fBytes = 0;
};

cQvacFolder& qvacFolder()
{
    static cQvacFolder folder;
    return folder;
}

// One cold load of every file through a fresh manager's loader thread; with a state, only the loading is timed.
void loadColdThroughLoader(benchmark::State* state, cQvacFolder& folder,
                           const std::shared_ptr<iZVResourceCatalog>& catalog)
{
    if (state)
        state->PauseTiming();
    auto manager = std::make_unique<scAESampleManager>();
    for (int entry = 0; entry < catalog->GetEntryCount(); ++entry) {
        const cZVResourceFileSpec spec(catalog, entry);
        manager->forEach("bench/", ConvertToUTF8(spec.GetName()), spec);
    }
    std::vector<iAESampleDataSupplier*> samples;
    for (const std::string& name : folder.fNames)
        samples.push_back(manager->FindSample(name.substr(0, name.size() - 5)));
    folder.dropCache();
    if (state)
        state->ResumeTiming();
    manager->StartManaging();
    for (iAESampleDataSupplier* sample : samples) {
        sample->AddUsage(1);
        sample->RequestLoad(kAELoadKitRemainder, 0, -1);
    }
    while (!manager->IsDoneLoading())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (state)
        state->PauseTiming();
    const bool loaded = samples.back()->IsInMemory(0, samples.back()->GetFrameCount());
    for (iAESampleDataSupplier* sample : samples)
        sample->AddUsage(-1);
    manager.reset();
    if (state) {
        if (!loaded)
            state->SkipWithError("the loader did not load the files");
        state->ResumeTiming();
    }
}

void BM_LoaderLoadsColdFiles(benchmark::State& state)
{
    cQvacFolder& folder = qvacFolder();
    cZVExternalResourceCatalog root;
    root.addEntry(folder.fDir.string(), L"root");
    const std::shared_ptr<iZVResourceCatalog> catalog(root.OpenCatalog(0));
    // A first load outside the figure: the heap then holds the data buffers' memory, as in an application that
    // has loaded kits before, and the first touch of a fresh GiB is not what is timed.
    loadColdThroughLoader(nullptr, folder, catalog);
    for (auto _ : state)
        loadColdThroughLoader(&state, folder, catalog);
    state.SetBytesProcessed(state.iterations() * folder.fBytes);
}
BENCHMARK(BM_LoaderLoadsColdFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PreadLoopColdFiles(benchmark::State& state)
{
    cQvacFolder& folder = qvacFolder();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        folder.dropCache();
        state.ResumeTiming();
        for (const std::string& name : folder.fNames) {
            const int fd = open((folder.fDir / name).c_str(), O_RDONLY);
            int64_t offset = 0;
            for (ssize_t got; fd >= 0 && (got = pread(fd, buffer.data(), buffer.size(), offset)) > 0;)
                offset += got;
            if (fd >= 0)
                close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * folder.fBytes);
}
BENCHMARK(BM_PreadLoopColdFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A long-running application's heap: the data buffers (a few MiB per file), allocated on the loader thread,
    // come back from one iteration to the next instead of being mapped and faulted in anew (one arena: a thread's
    // own arena unmaps its emptied heaps whatever the trim threshold). Else the first touch of fresh memory is
    // timed, not the loading.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 2047 << 20);
    mallopt(M_ARENA_MAX, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
