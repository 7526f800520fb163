// Random graphs of scripted sources with silent gaps, run against the sleep-free reference evaluator: sleeping
// connections must never change what a probe hears. Then random rewiring and destruction between batches.

#include "tests/support/audio/BlockGraphRig.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cBlockGraphRig;

// Gives one to eight gains. Zero stands twice among the five choices, so each entry is silent with
// a chance of two in five.
std::vector<float> randomScript(std::mt19937& random)
{
    // Powers of two keep every mix exact; zeros are the silent gaps.
    static const float kGains[] = {0.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    std::vector<float> gains(1 + random() % 8);
    for (float& gain : gains)
        gain = kGains[random() % 5];
    return gains;
}

// Sources must be added before probes, because the wiring below tells them apart by index alone.
void buildRandomGraph(cBlockGraphRig& rig, std::mt19937& random)
{
    const int sources = 1 + static_cast<int>(random() % 4);
    const int probes = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < sources; ++i)
        rig.addSource(static_cast<int>(random() % 9), randomScript(random), static_cast<int>(random() % 100));
    for (int i = 0; i < probes; ++i)
        rig.addProbe(static_cast<int>(random() % 9));
    const int wires = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < wires; ++i) {
        // Any output into any probe: wires twice, feedback loops and channel mismatches included.
        const size_t from = random() % rig.fBlocks.size();
        // Skips the sources: with 3 sources and 2 probes this gives index 3 or 4.
        const size_t to = static_cast<size_t>(sources) + random() % static_cast<size_t>(probes);
        rig.connect(from, "out", to, "in");
    }
}

TEST(GraphMetamorphic, RandomGraphsSoundAsTheReference)
{
    // One generator runs through all graphs, so a failing graph can only be reproduced by building
    // those before it as well.
    std::mt19937 random(20261215);
    for (int graph = 0; graph < 1000; ++graph) {
        cBlockGraphRig rig;
        buildRandomGraph(rig, random);
        for (int batch = 0; batch < 200; ++batch) {
            // The text is empty when graph and reference agree. The assertion ends the test at the
            // first difference.
            const std::string difference = rig.runBatch();
            ASSERT_EQ(difference, "") << "graph " << graph << ", batch " << batch;
        }
    }
}

TEST(GraphMetamorphic, RewiringBetweenBatchesSoundsAsTheReference)
{
    std::mt19937 random(7);
    cBlockGraphRig rig;
    buildRandomGraph(rig, random);
    for (int step = 0; step < 10000; ++step) {
        // Seven equally likely draws; connecting owns two of them, so wires are added more often
        // than they are cut or blocks destroyed.
        switch (random() % 7) {
        case 0:
            // Sources and probes share this limit of 16 blocks, which bounds the cost of each
            // batch over 10000 steps.
            if (rig.fBlocks.size() < 16)
                rig.addSource(static_cast<int>(random() % 9), randomScript(random), static_cast<int>(random() % 100));
            break;
        case 1:
            if (rig.fBlocks.size() < 16)
                rig.addProbe(static_cast<int>(random() % 9));
            break;
        case 2:
        case 3:
            // The check keeps the modulo from dividing by zero when no block is left. Some
            // requests are odd on purpose: one in four starts at "in", and one in eight ends at
            // "nope".
            if (!rig.fBlocks.empty())
                rig.connect(random() % rig.fBlocks.size(), random() % 4 == 0 ? "in" : "out",
                            random() % rig.fBlocks.size(), random() % 8 == 0 ? "nope" : "in");
            break;
        case 4:
            if (!rig.fBlocks.empty())
                rig.disconnect(random() % rig.fBlocks.size(), random() % 3);
            break;
        case 5:
            if (!rig.fBlocks.empty())
                rig.destroy(random() % rig.fBlocks.size());
            break;
        default:
            if (!rig.fBlocks.empty())
                rig.wake(random() % rig.fBlocks.size());
            break;
        }
        // Runs after every step, even one that changed nothing, so a difference is reported at the
        // step where it first becomes audible.
        const std::string difference = rig.runBatch();
        ASSERT_EQ(difference, "") << "step " << step;
    }
}

} // namespace
