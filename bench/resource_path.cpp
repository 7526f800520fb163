// A cached resolution of getResourcePath against the least any design must do: one std::map lookup of the
// domain text and the concatenation of its folder with the wide path.

#include "dravel/resources/cIOResourceInstance.h"

#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr const char* kDomain = "Korvane Drums/user";
constexpr const char* kPath = "Settings/Presets/Default.preset";

void BM_CachedGetResourcePath(benchmark::State& state)
{
    auto instance = createIOResourceInstance();
    instance->setPath(kDomain, L"/home/someone/.local/share/Korvane Drums/");
    for (auto _ : state)
        benchmark::DoNotOptimize(instance->getResourcePath(kDomain, kPath));
}
BENCHMARK(BM_CachedGetResourcePath);

void BM_MapLookupAndConcatenation(benchmark::State& state)
{
    std::map<std::string, std::wstring> folders;
    for (const char* other : {"app", "user", "cache", "logs", "luasystem", "Korvane Drums/app"})
        folders[other] = L"/somewhere/";
    folders[kDomain] = L"/home/someone/.local/share/Korvane Drums/";
    const std::wstring path = L"Settings/Presets/Default.preset";
    for (auto _ : state) {
        const auto it = folders.find(kDomain);
        benchmark::DoNotOptimize(it->second + path);
    }
}
BENCHMARK(BM_MapLookupAndConcatenation);

} // namespace

BENCHMARK_MAIN();
