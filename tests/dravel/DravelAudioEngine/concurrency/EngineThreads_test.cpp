// The engine against other threads: the GUI side reads the root and the factory while prepares hand roots over,
// builds graphs with driven blocks while prepares rebuild the drive list, and clears "LoadingData" while an
// offline prepare waits for it.

#include "platform/audio/api/cDriveManager.h"
#include "platform/common/LogUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/audio_engine/EngineRig.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

using DravelTest::cEngineRig;
using DravelTest::cGraph;

constexpr int kHandOvers = 150;

// Publishes a fresh graph and prepares; the publisher frees the graph it replaced.
void handOver(cEngineRig& rig)
{
    cGraph graph = rig.makeGraph({"A", "B"}, {{"inAudio00", "A.in"}, {"A.out", "B.in"}, {"B.out", "outAudio"}});
    rig.publisher->publish(graph.root);
    rig.engine().prepare(2, 2, 44100.0f, 512, false);
    rig.publisher->collect();
}

TEST(EngineThreads, GUIReadsRootAndFactoryDuringHandOvers)
{
    cEngineRig rig;
    rig.boot();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread gui([&] {
        while (!stop) {
            const Block::pBlock root = rig.engine().getRootBlock();
            const Block::pBlockFactory factory = rig.engine().getBlockFactory();
            EXPECT_TRUE(root && factory);
            EXPECT_EQ(root->getPath(), "Root");
            ++reads;
        }
    });
    for (int k = 0; k < kHandOvers; ++k)
        handOver(rig);
    while (reads < 10)
        std::this_thread::yield();
    stop = true;
    gui.join();
    EXPECT_EQ(rig.value("AudioRootPtrCount"), static_cast<float>(kHandOvers));
}

TEST(EngineThreads, BlocksOfAGraphBeingBuiltNeverEnterTheDriveList)
{
    cEngineRig rig;
    rig.boot();
    std::atomic<bool> stop{false};
    std::atomic<int> built{0};
    std::thread gui([&] {
        while (!stop) {
            cGraph graph = rig.makeGraph({"G1", "G2", "G3"}, {{"G1.out", "G2.in"}}, true);
            ++built;
        }
    });
    for (int k = 0; k < kHandOvers; ++k) {
        cGraph graph = rig.makeGraph({"A", "B"}, {{"A.out", "B.in"}, {"B.out", "outAudio"}}, true);
        const std::set<const Block::iProcessor*> held{graph.blocks[0].get(), graph.blocks[1].get()};
        rig.publisher->publish(graph.root);
        rig.engine().prepare(2, 2, 44100.0f, 512, false);
        rig.publisher->collect();
        const std::vector<Block::cDriveEntry>& list = rig.driveManager->getDriveList();
        ASSERT_EQ(list.size(), 2u) << k;
        for (const Block::cDriveEntry& entry : list)
            ASSERT_EQ(held.count(entry.fProcessor), 1u) << k;
    }
    while (built < 10)
        std::this_thread::yield();
    stop = true;
    gui.join();
}

TEST(EngineThreads, OfflineWaitEndsWhenAnotherThreadClearsLoadingData)
{
    cEngineRig rig;
    rig.boot();
    rig.writeResource("user", "Settings/wait_for_loadingdata.txt", "");
    // Two rounds before the 24-bit wrap.
    const float start = 16777216.0f - 2.0f * 4096.0f;
    rig.setValue("IdleTimerTick", start);
    rig.setValue("LoadingData", 1.0f);
    // Clears it once the tick has wrapped and advanced again.
    std::thread loader([&] {
        for (float tick = start; !(tick >= 4096.0f && tick < start); tick = rig.value("IdleTimerTick"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.setValue("LoadingData", 0.0f);
    });
    QIM::infoTracing(true);
    DravelTest::withinDeadline(std::chrono::seconds(60), [&] { rig.engine().prepare(2, 2, 44100.0f, 512, true); });
    QIM::infoTracing(false);
    loader.join();
    const size_t waits = rig.trace.linesContaining("Waiting for LoadingData").size();
    EXPECT_GE(waits, 2u);
    const int rounds = static_cast<int>(waits) + 1;
    EXPECT_EQ(rig.value("IdleTimerTick"), static_cast<float>((static_cast<int>(start) + 4096 * rounds) & 0xFFFFFF));
}

} // namespace
