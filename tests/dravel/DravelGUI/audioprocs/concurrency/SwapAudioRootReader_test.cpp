// "swapAudioRoot" against a reader on its own thread that takes each published root and acknowledges, as the
// engine does when it prepares: a long run of small graphs, then the window closed while the reader still uses
// what it took. A drain run as a job against the window's teardown.

#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/RootBlock.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/Deadline.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using SwapAudioRootReader = cAudioProcsTest;

TEST_F(SwapAudioRootReader, ManySwapsThenAClosedWindowLeaveTheReaderOnLiveRoots)
{
    withinDeadline(std::chrono::seconds(240), [this] {
        createEngineValues();
        auto window = makeGraphWindow();
        std::atomic<bool> stop{false};
        std::atomic<int> switches{0};
        std::atomic<int> refused{0};
        std::thread reader([&] {
            cFakeRootReader rootReader(fStore, fRootPtr, fRootCount);
            while (!stop.load()) {
                rootReader.step();
                // Reached through the root it holds, as the engine pulls it.
                if (rootReader.fRoot && rootReader.fRoot->getConstruct() == nullptr)
                    ADD_FAILURE() << "the reader's root holds no blocks";
                switches = rootReader.fSwitches;
            }
            refused = rootReader.fRefused;
        });

        constexpr int kSwaps = 10000;
        std::vector<std::weak_ptr<Block::iBlock>> roots;
        roots.reserve(kSwaps);
        for (int k = 0; k < kSwaps; ++k) {
            call(*window, "createBlock", {"A", "cTestSource", "", "a_"});
            call(*window, "connect", {"A.out", "outAudio"});
            roots.push_back(window->rootBlock());
            call(*window, "swapAudioRoot");
            window->flush();
        }
        // The window goes while the reader may be mid-use; what it handed over stays with the instance.
        while (switches.load() == 0)
            std::this_thread::yield();
        window.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
        reader.join();
        EXPECT_EQ(refused.load(), 0);
        EXPECT_GT(switches.load(), 0);
        fGraphInstance.kept.clear();
        int alive = 0;
        for (const auto& root : roots)
            alive += root.expired() ? 0 : 1;
        EXPECT_EQ(alive, 0);
    });
}

// A drain run as a job on a port that never sets its end flag, with a maximum that saturates: the window's
// teardown asks the job to stop, and the drain ends at its next stop check.
TEST_F(SwapAudioRootReader, AnEndlessDrainStopsWhenItsJobIsAskedTo)
{
    withinDeadline(std::chrono::seconds(120), [this] {
        Block::pBlock root = createRootBlock(fGraphInstance.factory, fStore);
        root->getConstruct()->addBlock(
            "S", fGraphInstance.factory->createBlock(testBlockArguments("Root/S", "cTestSource", fStore)));
        root->getConstruct()->connect("S.out", "outOffline");
        fGraphInstance.engine.fRoot = root;
        auto window = makeGraphWindow();
        const int stampId = window->values().fOfflineTimeStampId;
        Diluculum::LuaValueList results;
        window->proc("runProc", runProcArguments("drainOfflinePort", true, "", {"outOffline", 1.0, 1e30}), results);
        while (fStore->getFloat(stampId) == 0.0f && fGraphInstance.renderStateHeld == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window.reset();
        // The pulls made before the stop still count.
        EXPECT_GT(fStore->getFloat(stampId), 0.0f);
    });
}

} // namespace
} // namespace DravelTest
