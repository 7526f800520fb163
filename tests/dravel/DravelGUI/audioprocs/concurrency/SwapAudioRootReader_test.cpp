// "swapAudioRoot" against a reader on its own thread that takes each published root and acknowledges, as the
// engine does when it prepares: a long run of small graphs, then the window closed while the reader still uses
// what it took.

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

} // namespace
} // namespace DravelTest
