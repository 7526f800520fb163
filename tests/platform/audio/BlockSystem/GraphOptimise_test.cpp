/*
 * Checks that optimising a block graph removes port junctions that merely pass audio on, without
 * changing what the root plays. The small tests compare the port names traced during optimising
 * with an expected list, and look at the connection records left behind. For sound, a graph and an
 * untouched twin are built alike, one is optimised, both are then prepared, and their output is
 * pulled batch by batch and compared. The last test repeats this for random graphs, where both
 * twins share one store and so read the same parameters.
 */
#include "platform/audio/BlockSystem/GraphOptimise.h"

#include "platform/common/LogUtils.h"
#include "tests/platform/audio/BlockSystem/ContainerFixture.h"
#include "tests/support/TraceCapture.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Optimise = DravelTest::cContainerFixture;

// The lines the optimiser traced, in order.
std::vector<std::string> optimiseTraced(Block::iBlock& root)
{
    // The capture has to exist before tracing is switched on, or the optimiser's lines would be
    // missed. Tracing goes off again straight after the call, so later tests do not run with it.
    DravelTest::cTraceCapture capture;
    QIM::verboseTracing(true, false);
    Block::optimiseBlockSystem(&root);
    QIM::verboseTracing(false, false);
    std::vector<std::string> bypassed;
    for (const std::string& line : capture.texts()) {
        // Other traced lines are skipped; from a match only the text behind the marker is kept,
        // such as "Root/A.out".
        const size_t at = line.find("BLOCK: optimising away port: ");
        if (at != std::string::npos)
            bypassed.push_back(line.substr(at + std::strlen("BLOCK: optimising away port: ")));
    }
    return bypassed;
}

// The audible samples (sample x gain) of the root's output port over batches, channel after channel.
std::vector<float> pullOutput(Block::iBlock& root, int batches)
{
    Block::cPortManager& ports = *Block::cPortManager::managerOf(&root);
    const int id = ports.getPortId("outAudio");
    std::vector<float> out;
    Block::cAudioBatchBuffer batch;
    for (int b = 0; b < batches; ++b) {
        // Set again for every batch, since process() receives the buffer by reference and may
        // change it.
        batch.setNumChannels(ports.getPortChannels(id));
        batch.fTimeStamp = b * Block::kFramesPerBatch;
        ports.getProcessor(id)->process(id, batch);
        // A gain of zero counts as plain 0.0, whatever the channels hold. Multiplying instead
        // could give -0.0 for a negative sample, which a bytewise comparison treats as different.
        for (int32_t c = 0; c < batch.fNumChannels; ++c)
            for (int32_t i = 0; i < Block::kFramesPerBatch; ++i)
                out.push_back(batch.fGain == 0.0f ? 0.0f : batch.fChannels[c][i] * batch.fGain);
    }
    return out;
}

TEST_F(Optimise, AChainEndsAsOneRecordFromBlockToBlock)
{
    const auto a = add("A", "cTestSource");
    const auto b = add("B", "cTestGain");
    root().connect("A.out", "B.in");
    root().connect("B.out", "outAudio");
    // An identical tree on the same store that is never optimised, as the reference for the sound.
    const auto unoptimised = make("Root", "cContainer", "in,4,out,6");
    unoptimised->getConstruct()->addBlock("A", make("Root/A", "cTestSource"));
    unoptimised->getConstruct()->addBlock("B", make("Root/B", "cTestGain"));
    unoptimised->getConstruct()->connect("A.out", "B.in");
    unoptimised->getConstruct()->connect("B.out", "outAudio");

    // Each of these junctions has one source and one reader. The root's outAudio does too, but as
    // the container's own port it stays.
    EXPECT_EQ(optimiseTraced(*fRoot), (std::vector<std::string>{"Root/A.out", "Root/B.in", "Root/B.out"}));
    // B pulls A itself, and the root's output junction pulls B itself.
    for (const char* port : {"out"})
        EXPECT_TRUE(junction(*a, port).fSources.empty() && junction(*a, port).fReaders.empty());
    EXPECT_TRUE(junction(*b, "in").fSources.empty());
    const auto& outSources = junction(*fRoot, "outAudio").fSources;
    // One record now leads straight from B to the root's output, with no junction of B in between.
    ASSERT_EQ(outSources.size(), 1u);
    EXPECT_EQ(outSources[0].fFrom, b.get());

    fRoot->prepare(48000.0f);
    unoptimised->prepare(48000.0f);
    EXPECT_EQ(pullOutput(*fRoot, 4), pullOutput(*unoptimised, 4));
}

TEST_F(Optimise, MixingAndSharedJunctionsStay)
{
    add("A", "cTestSource");
    add("C", "cTestSource", "seed,3");
    add("B", "cTestGain");
    add("D", "cTestGain");
    root().connect("A.out", "B.in"); // A.out has two readers,
    root().connect("A.out", "D.in");
    root().connect("C.out", "D.in"); // D.in two sources,
    root().connect("B.out", "outAudio");
    root().connect("D.out", "outAudio"); // and the container's own ports are never bypassed.
    // A.out stays for its two readers and D.in for its two sources. C.out goes although it feeds a
    // mixing junction, because only its own sources and readers count, and B.in likewise has just
    // one of each.
    EXPECT_EQ(optimiseTraced(*fRoot),
              (std::vector<std::string>{"Root/C.out", "Root/B.in", "Root/B.out", "Root/D.out"}));
}

TEST_F(Optimise, AFeedbackLoopKeepsItsJunctions)
{
    // Bypassing every junction of a loop would leave no busy guard: the first pull would recurse without end.
    const auto d1 = add("D1", "cTestDelay", "frames,32");
    add("D2", "cTestDelay", "frames,16");
    root().connect("D1.out", "D2.in");
    root().connect("D2.out", "D1.in");
    // Each junction here has one source and one reader, so by the chain rule alone all four would
    // go.
    EXPECT_EQ(optimiseTraced(*fRoot), std::vector<std::string>{});
    fRoot->prepare(48000.0f);
    Block::cAudioBatchBuffer batch;
    batch.setNumChannels(2);
    batch.fTimeStamp = 0;
    // Starts a pull that runs around the loop; reaching the next line at all shows that the
    // recursion ended.
    d1->process(1000, batch);
    EXPECT_EQ(batch.fGain, 1.0f);
}

// A random graph of test blocks, the same for the same seed: sources, gains (some 0, some 2) and delays wired
// forward only, some through a child container, into the root's output.
void buildRandomGraph(Block::cBlockFactory& factory, Block::iBlock& root, const Model::pStore& store, uint32_t seed)
{
    // Twins come out alike because every choice draws from this generator in a fixed order. An
    // added draw changes the graph of each seed, but still in both twins.
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Block::iConstruct& top = *root.getConstruct();
    const bool withSub = pick(2) == 0;
    // The child container goes in first, since blocks named "Sub/N3" are added through it later.
    if (withSub)
        top.addBlock("Sub", factory.createBlock(
                                DravelTest::testBlockArguments("Root/Sub", "cContainer", store, "Sub_", "in,2,out,2")));
    const int count = 2 + pick(10);
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        const char* types[] = {"cTestSource", "cTestGain", "cTestDelay"};
        // Block 0 is always a source, so there is something to play whatever the other draws give.
        const std::string type = k == 0 ? "cTestSource" : types[pick(3)];
        const std::string name = (withSub && pick(3) == 0 ? "Sub/N" : "N") + std::to_string(k);
        const std::string arguments = type == "cTestSource"  ? "seed," + std::to_string(pick(50))
                                      : type == "cTestDelay" ? "frames," + std::to_string(pick(200))
                                                             : (pick(4) == 0 ? "mono" : "");
        top.addBlock(name, factory.createBlock(DravelTest::testBlockArguments("Root/" + name, type, store,
                                                                              "Root_" + name + "_", arguments)));
        if (type == "cTestGain") {
            const float gains[] = {1.0f, 0.5f, 2.0f, 0.0f};
            // The name must match the prefix given above: block N3 has its gain in "Root_N3_Gain".
            // The second twin writes the same value again to the shared store.
            store->setFloat(store->nameToId(("Root_" + name + "_Gain").c_str()), gains[pick(4)]);
        }
        names.push_back(name);
    }
    // Forward edges within one container; what no edge reads goes to the root's output.
    std::vector<bool> read(names.size(), false);
    // Starts at 1 because an edge may only come from a lower index, which rules out loops; block 0
    // has none before it.
    for (size_t to = 1; to < names.size(); ++to) {
        if (top.getBlock(names[to])->getType() == "cTestSource")
            continue;
        const int sources = 1 + pick(2);
        for (int s = 0; s < sources; ++s) {
            const size_t from = static_cast<size_t>(pick(static_cast<int>(to)));
            const bool fromSub = names[from].starts_with("Sub/");
            // An edge that would cross the border of the child container is dropped, not redrawn,
            // so a block may end up with fewer sources or none.
            if (fromSub != names[to].starts_with("Sub/"))
                continue;
            top.connect(names[from] + ".out", names[to] + ".in");
            read[from] = true;
        }
    }
    for (size_t k = 0; k < names.size(); ++k) {
        // An unread block always goes to the output. One that is read also goes there with a
        // chance of one in three, which gives its output junction a second reader.
        if (read[k] && pick(3) != 0)
            continue;
        if (names[k].starts_with("Sub/")) {
            top.connect(names[k] + ".out", "Sub/outAudio");
            read[k] = true;
        } else {
            top.connect(names[k] + ".out", "outAudio");
        }
    }
    // Blocks inside Sub reach the root only through this connection.
    if (withSub && Block::cPortManager::managerOf(top.getBlock("Sub").get())->getPortId("outAudio") != -1)
        top.connect("Sub.outAudio", "outAudio");
}

TEST_F(Optimise, RandomGraphsSoundTheSameOptimised)
{
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        SCOPED_TRACE(seed);
        // A fresh store for each seed keeps the gains of one graph out of the next.
        const Model::pStore store = ModelStore_createInstance(1000);
        const auto plain =
            fFactory->createBlock(DravelTest::testBlockArguments("Root", "cContainer", store, "", "in,2,out,2"));
        const auto optimised =
            fFactory->createBlock(DravelTest::testBlockArguments("Root", "cContainer", store, "", "in,2,out,2"));
        buildRandomGraph(*fFactory, *plain, store, seed);
        buildRandomGraph(*fFactory, *optimised, store, seed);
        // Comes after all wiring and before prepare, the same order as in the chain test.
        Block::optimiseBlockSystem(optimised.get());
        plain->prepare(48000.0f);
        optimised->prepare(48000.0f);
        const std::vector<float> expected = pullOutput(*plain, 12);
        const std::vector<float> got = pullOutput(*optimised, 12);
        ASSERT_EQ(got.size(), expected.size());
        // Compares bits, without tolerance, so even 0.0 against -0.0 fails. The size check above
        // keeps memcmp within both buffers.
        if (std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0) {
            ADD_FAILURE() << "the optimised graph sounds different\n"
                          << describe(*plain) << "---\n"
                          << describe(*optimised);
            // Stops at the first failing seed, so the log holds just one pair of graph
            // descriptions.
            return;
        }
    }
}

} // namespace
