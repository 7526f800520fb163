// The cached getBusLayouts from eight threads against the least a shared cache can do: copying a
// std::shared_ptr under a std::mutex.

#include "platform/audio/api/cBusLayout.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Framework globals that know one layout file, held in memory.
class cLayoutOnlyGlobals : public cUnusedResourceGlobals
{
public:
    std::string& getTextResource(const char*, const char*, bool, std::string& out, bool) override
    {
        out = "return { { ['in'] = { { 'Main', 'stereo', true, false } }, out = { { 'Main', '1-8', true, false } } } }";
        return out;
    }
    bool resourceExists(const char*, const char* path, bool) override { return std::string(path) == "BusesLayout.lua"; }
    // Names the chunk in the loader's error messages; no file is read through it.
    std::string getFullPath(const char*, const char* path, bool) override { return std::string("app/") + path; }
};

// Registers the globals and makes the first, loading call once for the whole program.
void loadOnce()
{
    static const bool loaded = [] {
        auto globals = std::make_shared<cLayoutOnlyGlobals>();
        setDravelGlobalsFactory([globals] { return globals; });
        return getBusLayouts() != nullptr;
    }();
    if (!loaded)
        throw std::runtime_error("no bus layouts");
}

void BM_CachedGetBusLayouts(benchmark::State& state)
{
    loadOnce();
    for (auto _ : state)
        benchmark::DoNotOptimize(getBusLayouts());
}
BENCHMARK(BM_CachedGetBusLayouts)->Threads(1)->Threads(8)->UseRealTime();

std::mutex gBaselineMutex;
const std::shared_ptr<const std::vector<cBusLayout>> gBaselineLayouts =
    std::make_shared<const std::vector<cBusLayout>>(1);

void BM_SharedPtrCopyUnderStdMutex(benchmark::State& state)
{
    for (auto _ : state) {
        std::shared_ptr<const std::vector<cBusLayout>> copy;
        {
            std::lock_guard<std::mutex> lock(gBaselineMutex);
            copy = gBaselineLayouts;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SharedPtrCopyUnderStdMutex)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
