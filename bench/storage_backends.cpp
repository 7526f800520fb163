// The storage back ends against what the bytes cost without them: stream reads of a stored 20 MiB file in
// 64 KiB pieces against read() of a plain file holding the same bytes, and small appends through the write-behind
// buffer against the same appends straight into the SQLite store.

#include "bench/BenchSize.h"
#include "dravel/resources/backends/iIOBackend.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 20u << 20;
constexpr size_t kPiece = 64u << 10;
constexpr size_t kAppendSize = 100;

class cScratch
{
public:
    cScratch() : fDir(fs::temp_directory_path() / ("bench_storage_" + std::to_string(getpid())))
    {
        fs::create_directories(fDir);
    }
    ~cScratch() { fs::remove_all(fDir); }
    std::string file(const char* name) const { return (fDir / name).string(); }

private:
    fs::path fDir;
};

std::vector<uint8_t> content()
{
    std::vector<uint8_t> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + i / 4099);
    return bytes;
}

void BM_StoreStreamRead(benchmark::State& state)
{
    cScratch scratch;
    auto store = createSQLiteBackend(scratch.file("store.db").c_str());
    const std::vector<uint8_t> bytes = content();
    store->writePath("big.raw", bytes.data(), bytes.size());
    std::vector<uint8_t> out;
    out.reserve(kPiece);
    for (auto _ : state) {
        auto stream = store->streamFromPath("big.raw");
        size_t total = 0;
        for (size_t got = 1; got > 0; total += got) {
            out.clear();
            got = stream->read(kPiece, out);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_StoreStreamRead)->Unit(benchmark::kMillisecond);

void BM_PlainFileRead(benchmark::State& state)
{
    cScratch scratch;
    const std::string file = scratch.file("big.raw");
    const std::vector<uint8_t> bytes = content();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> out(kPiece);
    for (auto _ : state) {
        const int fd = open(file.c_str(), O_RDONLY);
        size_t total = 0;
        for (ssize_t got = 1; got > 0; total += static_cast<size_t>(got))
            got = read(fd, out.data(), out.size());
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);

// Args: 1 for the buffer (1 MiB limit) in front of the store, 0 for the store alone; the number of appends. The store
// alone rewrites the whole value on every append, so its bytes written grow with the square of the count: the two
// are compared at a count that writes a few hundred MB, the buffer alone also at the large count.
void BM_SmallAppends(benchmark::State& state)
{
    const bool buffered = state.range(0) != 0;
    const int64_t appends = state.range(1);
    const std::vector<uint8_t> piece(kAppendSize, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        {
            cScratch scratch;
            std::unique_ptr<iIOBackend> backend = createSQLiteBackend(scratch.file("store.db").c_str());
            if (buffered)
                backend = createBufferedBackend(std::move(backend), 1048576);
            backend->writePath("log.txt", nullptr, 0);
            state.ResumeTiming();
            for (int64_t i = 0; i < appends; ++i)
                backend->appendPath("log.txt", piece.data(), piece.size());
            backend->flush();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * appends);
}
BENCHMARK(BM_SmallAppends)
    ->Args({1, benchSize(2000, 200)})
    ->Args({0, benchSize(2000, 200)})
    ->Args({1, benchSize(100000, 2000)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
