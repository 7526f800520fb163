// Pulling a chain of 64 pass-through test blocks (gain 1) from a source, as the engine pulls a root: the graph as
// scripts wired it, every hop through an output and an input junction, against the same chain after the optimiser
// bypassed those junctions, in the same run. The counter "ns_per_hop" is the time of one pull over 64 (seconds, shown
// with its SI prefix).

#include "platform/audio/BlockSystem/GraphOptimise.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr int kHops = 64;

struct cChain
{
    Model::pStore store = ModelStore_createInstance(1000);
    std::shared_ptr<Block::cBlockFactory> factory = DravelTest::createTestBlockFactory();
    Block::pBlock root =
        factory->createBlock(DravelTest::testBlockArguments("Root", "cContainer", store, "", "in,2,out,2"));
    Block::iProcessor* output = nullptr;
    int outputId = -1;

    explicit cChain(bool optimised)
    {
        Block::iConstruct& construct = *root->getConstruct();
        construct.addBlock("S", factory->createBlock(DravelTest::testBlockArguments("Root/S", "cTestSource", store)));
        std::string previous = "S";
        for (int k = 0; k < kHops; ++k) {
            const std::string name = "G" + std::to_string(k);
            construct.addBlock(name, factory->createBlock(DravelTest::testBlockArguments("Root/" + name, "cTestGain",
                                                                                         store, name + "_")));
            construct.connect(previous + ".out", name + ".in");
            previous = name;
        }
        construct.connect(previous + ".out", "outAudio");
        if (optimised)
            Block::optimiseBlockSystem(root.get());
        root->prepare(48000.0f);
        outputId = root->getPortManager()->getPortId("outAudio");
        output = root->getPortManager()->getProcessor(outputId);
    }
};

void pullChain(benchmark::State& state, bool optimised)
{
    cChain chain(optimised);
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    int timeStamp = 0;
    for (auto _ : state) {
        batch.fTimeStamp = timeStamp;
        timeStamp = (timeStamp + Block::kFramesPerBatch) & 0xFFFFFF;
        chain.output->process(chain.outputId, batch);
        benchmark::DoNotOptimize(batch.fChannels[0][0]);
    }
    state.counters["ns_per_hop"] = benchmark::Counter(static_cast<double>(state.iterations()) * kHops,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChainAsWired(benchmark::State& state)
{
    pullChain(state, false);
}

void BM_ChainOptimised(benchmark::State& state)
{
    pullChain(state, true);
}

} // namespace

BENCHMARK(BM_ChainAsWired);
BENCHMARK(BM_ChainOptimised);
BENCHMARK_MAIN();
