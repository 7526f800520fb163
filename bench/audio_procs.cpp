// The graph procs against the block-system work they wrap, in the same run: "swapAudioRoot" of a 256-block graph
// (fresh root, optimiser, hand-over write) against Block::optimiseBlockSystem alone on an identical graph; and
// "drainOfflinePort" of 10^4 pulls against 10^4 direct process calls on the same port. Graphs are built and the
// hand-over acknowledged outside the timing. Items: swaps, pulls.

#include "bench/AudioProcsBenchWindow.h"
#include "platform/audio/BlockSystem/GraphOptimise.h"
#include "platform/audio/BlockSystem/cAudioBatchBuffer.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/audio/api/RootBlock.h"
#include "tests/support/instance/GraphInstance.h"

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr int kGraphBlocks = 256;
constexpr int kPulls = 10000;

// A source and a chain of gains into the root's output, kGraphBlocks blocks in all.
void buildChain(Block::iConstruct& root, Block::cBlockFactory& factory, const Model::pStore& store)
{
    std::string previous = "S";
    root.addBlock("S", factory.createBlock(DravelTest::testBlockArguments("Root/S", "cTestSource", store)));
    for (int k = 1; k < kGraphBlocks; ++k) {
        const std::string name = "G" + std::to_string(k);
        root.addBlock(name, factory.createBlock(DravelTest::testBlockArguments("Root/" + name, "cTestGain", store)));
        root.connect(previous + ".out", name + ".in");
        previous = name;
    }
    root.connect(previous + ".out", "outAudio");
}

class cAudioProcsBench : public DravelBench::cAudioProcsBenchWindow<DravelTest::cGraphInstance>
{
public:
    cAudioProcsBench()
    {
        fStore->create("AudioRootPtr", 1);
        fCountId = fStore->create("AudioRootPtrCount", 0);
        open();
        // The engine's root with an offline port fed by a source that never runs dry.
        Block::pBlock root = createRootBlock(fInstance.factory, fStore);
        root->getConstruct()->addBlock(
            "S", fInstance.factory->createBlock(DravelTest::testBlockArguments("Root/S", "cTestSource", fStore)));
        root->getConstruct()->connect("S.out", "outOffline");
        fInstance.engine.fRoot = root;
    }

    cLuaGGUIWindow& window() { return *fWindow; }
    const Model::pStore& store() const { return fStore; }
    const std::shared_ptr<Block::cBlockFactory>& factory() const { return fInstance.factory; }
    // The engine's side: takes the published root (as the window's queued notification tells it) at once.
    void acknowledge()
    {
        fStore->setFloat(fCountId, fStore->getFloat(fCountId) + 1.0f);
        fWindow->flush();
    }
    Block::pBlock engineRoot() { return fInstance.engine.fRoot; }

private:
    int fCountId = -1;
};

// Made by main around the run, so that the window and the desktop go before the program's statics.
cAudioProcsBench* gBench = nullptr;

void BM_SwapAudioRootProc(benchmark::State& state)
{
    const Diluculum::LuaValueList args = {"swapAudioRoot"};
    for (auto _ : state) {
        state.PauseTiming();
        buildChain(*gBench->window().rootBlock()->getConstruct(), *gBench->factory(), gBench->store());
        state.ResumeTiming();
        Diluculum::LuaValueList results;
        gBench->window().proc("swapAudioRoot", args, results);
        state.PauseTiming();
        gBench->acknowledge();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapAudioRootProc)->Unit(benchmark::kMicrosecond);

void BM_OptimiseBlockSystemAlone(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Block::pBlock root = createRootBlock(gBench->factory(), gBench->store());
        buildChain(*root->getConstruct(), *gBench->factory(), gBench->store());
        state.ResumeTiming();
        Block::optimiseBlockSystem(root.get());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OptimiseBlockSystemAlone)->Unit(benchmark::kMicrosecond);

void BM_DrainOfflinePortProc(benchmark::State& state)
{
    const Diluculum::LuaValueList args = {"drainOfflinePort", "outOffline", 2.0, double(kPulls)};
    for (auto _ : state) {
        Diluculum::LuaValueList results;
        gBench->window().proc("drainOfflinePort", args, results);
        if (results.at(0).asNumber() != kPulls)
            state.SkipWithError("the drain stopped early");
    }
    state.SetItemsProcessed(state.iterations() * kPulls);
}
BENCHMARK(BM_DrainOfflinePortProc)->Unit(benchmark::kMicrosecond);

void BM_ProcessOfflinePortDirect(benchmark::State& state)
{
    const Block::pBlock root = gBench->engineRoot();
    const std::shared_ptr<Block::iPortManager> ports = root->getPortManager();
    const int portId = ports->getPortId("outOffline");
    Block::iProcessor* processor = ports->getProcessor(portId);
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    uint32_t stamp = 0;
    for (auto _ : state) {
        for (int k = 0; k < kPulls; ++k) {
            batch.fTimeStamp = static_cast<int32_t>(stamp);
            processor->process(portId, batch);
            stamp += Block::kFramesPerBatch;
        }
        benchmark::DoNotOptimize(batch.fChannels[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kPulls);
}
BENCHMARK(BM_ProcessOfflinePortDirect)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    {
        cAudioProcsBench bench;
        gBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
