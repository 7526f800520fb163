// The sampler's readers against what their bytes cost without them: ParseTabSeparatedString of a 1 MiB stack-like
// text against std::getline and a split at TAB into the same rows of strings, and opening a 4096-cluster qvac file
// (header and cluster table through a file stream) against pread() of the same bytes from the same file.

#include "bench/BenchSize.h"
#include "bench/BenchTempDir.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/audio/KDShared/cZVTable.h"
#include "tests/support/qvac/QvacWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Comment blocks, a version row, and slot rows of sample names and numbers, as a large stack file holds them.
std::string stackLikeText(size_t bytes)
{
    std::string text = "/* stack\n  generated for the benchmark\n*/\n// version\n3\t1\n\n";
    for (int slot = 0; text.size() < bytes; ++slot) {
        text += "slot\t" + std::to_string(slot) + "\tKick_" + std::to_string(slot % 97) + "_RR" +
                std::to_string(slot % 4) + "\t" + std::to_string(slot % 127) + "\t0.75\t-3.5\t1\t0\t\t12.25\n";
        if (slot % 64 == 0)
            text += "; layer boundary\n\n";
    }
    return text;
}

const std::string& sampleText()
{
    static const std::string text = stackLikeText(benchSize<size_t>(1 << 20, 64 << 10));
    return text;
}

void BM_ParseTabSeparated(benchmark::State& state)
{
    const std::string& text = sampleText();
    for (auto _ : state) {
        cZVTable table(0, 0);
        cZVTable::ParseTabSeparatedString(text, table);
        benchmark::DoNotOptimize(table.GetRowCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseTabSeparated)->Unit(benchmark::kMillisecond);

// The baseline: lines by std::getline, cells by a split at TAB, no comments or break variants.
void BM_GetlineSplitBaseline(benchmark::State& state)
{
    const std::string& text = sampleText();
    for (auto _ : state) {
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string>& row = rows.emplace_back();
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                row.emplace_back(line, start, tab - start);
            if (start < line.size())
                row.emplace_back(line, start);
        }
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_GetlineSplitBaseline)->Unit(benchmark::kMillisecond);

struct cQvacOnDisk
{
    cQvacOnDisk()
    {
        DravelTest::cQvacFile file;
        file.fChannels = 1;
        file.fTableAfterData = false;
        for (int i = 0; i < kClusters; ++i)
            file.fClusters.push_back(DravelTest::filledQvacCluster(1, 0, static_cast<uint8_t>(i)));
        const std::vector<uint8_t> bytes = DravelTest::writeQvac(file.withFrames(kClusters * kQVACFramesPerCluster));
        fFolder = makeBenchTempDir("bench_kd_shared");
        fPath = fFolder / "sample.qvac";
        std::ofstream(fPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~cQvacOnDisk() { std::filesystem::remove_all(fFolder); }

    static constexpr int kClusters = 4096;
    static constexpr int64_t kHeaderAndTable = 32 + 16 * kClusters;
    std::filesystem::path fFolder;
    std::filesystem::path fPath;
};

const cQvacOnDisk& qvacOnDisk()
{
    static const cQvacOnDisk file;
    return file;
}

void BM_OpenQvac(benchmark::State& state)
{
    const std::shared_ptr<iZVResourceInputStream> stream = OpenFile(qvacOnDisk().fPath.wstring());
    for (auto _ : state) {
        cQVACSample sample(stream, nullptr);
        benchmark::DoNotOptimize(sample.GetClusterCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * cQvacOnDisk::kHeaderAndTable);
}
BENCHMARK(BM_OpenQvac)->Unit(benchmark::kMicrosecond);

// The baseline: the header and the table read with one pread() each.
void BM_PreadHeaderAndTableBaseline(benchmark::State& state)
{
    const int fd = ::open(qvacOnDisk().fPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> header(32);
    std::vector<uint8_t> table(16 * cQvacOnDisk::kClusters);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(fd, header.data(), header.size(), 0));
        benchmark::DoNotOptimize(::pread(fd, table.data(), table.size(), 32));
        benchmark::ClobberMemory();
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * cQvacOnDisk::kHeaderAndTable);
}
BENCHMARK(BM_PreadHeaderAndTableBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
