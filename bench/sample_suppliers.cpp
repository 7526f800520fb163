// ReadStereo of the sample suppliers in 1024-frame reads through a whole sample, in frames per second: a raw
// supplier as the baseline, a qvac supplier with every cluster loaded (decoding on each read), and the spliced and
// looped wrappers over the raw one, all in the same run. Goals: qvac at most 2.5 times raw's time per frame, each
// wrapper at most 1.2 times its source's. The decoder's RenderBlocks over the same clusters without the supplier
// shows what of qvac's time is decoding.

#include "bench/BenchSize.h"
#include "platform/audio/SampleManager/LoadSample.h"
#include "platform/audio/SampleManager/cAELoopedSample.h"
#include "platform/audio/SampleManager/cAERawSample.h"
#include "platform/audio/SampleManager/cAESplicedSample.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/samples/SampleSupplierFixture.h"

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kReadFrames = 1024;

struct cSupplierBench
{
    cSupplierBench()
        : fFile(DravelTest::qvacSupplierFile(benchSize(64, 2))),
          fCatalog(DravelTest::qvacCatalog("bench", fFile.fBytes)), fQvac(LoadSample(&fManager, fCatalog.fSpec)),
          fRaw(std::make_unique<cAERawSample>(44100.0f, std::make_shared<std::vector<float>>(fFile.fLeft),
                                              std::make_shared<std::vector<float>>(fFile.fRight))),
          fSpliced(fRaw.get(), fFile.fFrames / 2, fRaw.get(), fFile.fFrames / 2), fLooped(fRaw.get(), 0, fFile.fFrames)
    {
        fQvac->AddUsage(1);
        fQvac->RequestLoad(kAELoadPlaying, 0, -1);
        fManager.runLoadJobs();
        for (int cluster = 0; cluster < fDecoder.GetClusterCount(); ++cluster)
            fDecoder.LoadCluster(cluster);
    }
    ~cSupplierBench() { fQvac->AddUsage(-1); }

    DravelTest::cQvacSupplierFile fFile;
    DravelTest::cQvacCatalog fCatalog;
    DravelTest::cRecordingSampleManager fManager;
    std::unique_ptr<iAESampleDataSupplier> fQvac;
    std::unique_ptr<cAERawSample> fRaw;
    cAESplicedSample fSpliced;
    cAELoopedSample fLooped;
    cQVACSample fDecoder{DravelTest::memoryStream(fFile.fBytes), nullptr};
};

cSupplierBench& supplierBench()
{
    static cSupplierBench bench;
    return bench;
}

void readThrough(benchmark::State& state, iAESampleDataSupplier& supplier)
{
    const int frames = supplierBench().fFile.fFrames;
    std::vector<float> left(kReadFrames), right(kReadFrames);
    for (auto _ : state) {
        for (int at = 0; at < frames;)
            at += supplier.ReadStereo(at, kReadFrames, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_QvacDecoderAlone(benchmark::State& state)
{
    const cSupplierBench& bench = supplierBench();
    std::vector<float> left(kReadFrames), right(kReadFrames);
    for (auto _ : state) {
        for (int at = 0; at < bench.fFile.fFrames; at += kReadFrames)
            bench.fDecoder.RenderBlocks(at / kQVACFramesPerCluster, at % kQVACFramesPerCluster / kQVACFramesPerBlock,
                                        kReadFrames / kQVACFramesPerBlock, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bench.fFile.fFrames);
}

void BM_RawRead(benchmark::State& state)
{
    readThrough(state, *supplierBench().fRaw);
}
void BM_QvacWarmRead(benchmark::State& state)
{
    readThrough(state, *supplierBench().fQvac);
}
void BM_SplicedRawRead(benchmark::State& state)
{
    readThrough(state, supplierBench().fSpliced);
}
void BM_LoopedRawRead(benchmark::State& state)
{
    readThrough(state, supplierBench().fLooped);
}

} // namespace

BENCHMARK(BM_RawRead);
BENCHMARK(BM_QvacWarmRead);
BENCHMARK(BM_QvacDecoderAlone);
BENCHMARK(BM_SplicedRawRead);
BENCHMARK(BM_LoopedRawRead);

BENCHMARK_MAIN();
