// The engine's process over a published chain of N alternating test gain and test delay blocks, and of the real
// gain and delay blocks (48 kHz stereo, fed from the host input, host blocks of 64 and 512 frames), against the same
// arithmetic in a plain loop over float[2][64]: the gain blocks only fold their value into the batch's gain, the delay
// blocks bake it in while they delay. The counter "realtime" is the real-time factor (seconds of audio rendered per
// second).

#include "bench/StereoLayoutGlobals.h"
#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/RootBlock.h"
#include "platform/audio/api/cDriveManager.h"
#include "platform/common/model/cLiveValueRegistry.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kDelayFrames = 64;

// An engine holding "inAudio" -> Gain0 -> Delay1 -> Gain2 -> ... -> "outAudio", prepared for host blocks of
// `hostFrames`: the test blocks, or the real gain ("cGain" on a value of 1) and delay blocks ("cDelay" enabled, one
// echo after about kDelayFrames).
struct cEngineChain
{
    std::shared_ptr<cStereoLayoutGlobals> globals = std::make_shared<cStereoLayoutGlobals>();
    Model::pStore store;
    std::unique_ptr<cDravelAudioEngine> engine;
    Block::pBlock slot;
    Model::cLiveValueRegistry::cPublication publication;

    cEngineChain(int blocks, int hostFrames, bool realBlocks = false)
    {
        setDravelGlobalsFactory([g = globals] { return g; });
        store = globals->createParameterStore(10000);
        auto firstHandle = store->createObserverHandle(nullptr, false, -1);
        auto secondHandle = store->createObserverHandle(nullptr, false, 20000);
        auto driveManager = std::make_shared<Block::cDriveManager>();
        engine = std::make_unique<cDravelAudioEngine>();
        engine->init(store, firstHandle, secondHandle, driveManager);
        slot = createRootBlock(engine->getBlockFactory(), store);
        Block::iConstruct& construct = *slot->getConstruct();
        const auto factory = DravelTest::createTestBlockFactory();
        std::string previous = "inAudio";
        for (int b = 0; b < blocks; ++b) {
            const std::string name = "B" + std::to_string(b);
            const bool gain = b % 2 == 0;
            const char* type = realBlocks ? (gain ? "cGain" : "cDelay") : (gain ? "cTestGain" : "cTestDelay");
            const std::string arguments =
                realBlocks ? (gain ? name + "_Vol" : "") : "frames," + std::to_string(kDelayFrames);
            construct.addBlock(name, factory->createBlock(Block::cCreateArguments(
                                         "Root/" + name, type, store, firstHandle, secondHandle, name + "_", arguments,
                                         false, false, nullptr, driveManager)));
            if (realBlocks && !gain) {
                // Level 0: one echo at the input's level, a plain delay as the test block is (echo trains would
                // grow without bound through a chain fed with its own output).
                store->setFloat(store->nameToId((name + "_Enable").c_str()), 1.0f);
                store->setFloat(store->nameToId((name + "_Level").c_str()), 0.0f);
                store->setFloat(store->nameToId((name + "_Time").c_str()),
                                std::sqrt(static_cast<float>(kDelayFrames) / kRate));
            }
            construct.connect(previous, name + ".in");
            previous = name + ".out";
        }
        construct.connect(previous, "outAudio");
        publication = Model::liveValueRegistry().publishSlot(&slot);
        const Block::pBlock* published = &slot;
        store->setData(store->nameToId("AudioRootPtr"), &published, sizeof(published));
        engine->prepare(2, 2, kRate, hostFrames, false);
    }
    ~cEngineChain()
    {
        engine.reset();
        setDravelGlobalsFactory({});
    }
};

// A host block of a sine on both channels.
struct cHostBlock
{
    explicit cHostBlock(int frames) : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames))
    {
        for (int i = 0; i < frames; ++i)
            left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
    }
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] = {left.data(), right.data()};
};

void setCounters(benchmark::State& state, int hostFrames)
{
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * hostFrames / kRate, benchmark::Counter::kIsRate);
}

void runEngine(benchmark::State& state, bool realBlocks)
{
    const int blocks = static_cast<int>(state.range(0));
    const int hostFrames = static_cast<int>(state.range(1));
    cEngineChain chain(blocks, hostFrames, realBlocks);
    cHostBlock host(hostFrames);
    for (auto _ : state) {
        // In place: each call's output is the next one's input, which keeps the chain sounding.
        chain.engine->process(hostFrames, host.channels, 2, 2, 0, nullptr);
        benchmark::DoNotOptimize(host.left.data());
    }
    setCounters(state, hostFrames);
}

void EngineProcess(benchmark::State& state)
{
    runEngine(state, false);
}

// The same chains of the real gain and delay blocks.
void EngineProcessRealBlocks(benchmark::State& state)
{
    runEngine(state, true);
}

// The blocks' arithmetic alone, batch by batch over float[2][64], with the rings of the delay blocks.
void PlainLoop(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    const int hostFrames = static_cast<int>(state.range(1));
    float batch[2][64];
    for (int i = 0; i < 64; ++i)
        batch[0][i] = batch[1][i] = std::sin(0.05f * static_cast<float>(i));
    std::vector<float> rings(static_cast<size_t>(blocks) * 2 * kDelayFrames, 0.0f);
    std::vector<float> gains(static_cast<size_t>(blocks), 1.0f);
    int position = 0;
    for (auto _ : state) {
        for (int done = 0; done < hostFrames; done += 64) {
            float gain = 1.0f;
            for (int b = 0; b < blocks; ++b) {
                if (b % 2 == 0) {
                    gain *= gains[static_cast<size_t>(b)];
                    continue;
                }
                for (int c = 0; c < 2; ++c) {
                    float* ring = rings.data() + (static_cast<size_t>(b) * 2 + c) * kDelayFrames;
                    int p = position;
                    for (int i = 0; i < 64; ++i) {
                        const float in = batch[c][i] * gain;
                        batch[c][i] = ring[p];
                        ring[p] = in;
                        p = p + 1 == kDelayFrames ? 0 : p + 1;
                    }
                }
                gain = 1.0f;
            }
            position = (position + 64) % kDelayFrames;
            benchmark::DoNotOptimize(batch);
        }
    }
    setCounters(state, hostFrames);
}

void chainSizes(benchmark::internal::Benchmark* b)
{
    for (const int blocks : {1, 16, 64})
        for (const int hostFrames : {64, 512})
            b->Args({blocks, hostFrames});
}

BENCHMARK(EngineProcess)->Apply(chainSizes);
BENCHMARK(EngineProcessRealBlocks)->Apply(chainSizes);
BENCHMARK(PlainLoop)->Apply(chainSizes);

} // namespace

BENCHMARK_MAIN();
