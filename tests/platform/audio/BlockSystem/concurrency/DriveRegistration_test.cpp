// A builder thread makes and destroys driven blocks that the current drive list does not hold, while the render
// thread drives the list and the listed blocks switch their entries through their registrations. Rebuilds happen
// only between render runs, when no builder block is alive, as the engine's prepare and hand-over arrange it.

#include "tests/support/audio/BlockDoubles.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cDrivenProbe;
using DravelTest::cScriptedSource;

TEST(DriveRegistrationConcurrency, BuilderRegistersWhileTheListIsDriven)
{
    auto manager = std::make_shared<Block::cDriveManager>();
    // Listed blocks: each hears a source with silent gaps, so it leaves the list and is woken back.
    std::vector<std::unique_ptr<cScriptedSource>> sources;
    std::vector<std::unique_ptr<cDrivenProbe>> listed;
    for (int i = 0; i < 4; ++i) {
        sources.push_back(
            std::make_unique<cScriptedSource>("Root/S" + std::to_string(i), 1, std::vector<float>{1.0f, 0.0f, 0.0f}));
        listed.push_back(std::make_unique<cDrivenProbe>("Root/D" + std::to_string(i), 1, manager,
                                                        Block::kDriveBaseGain + 20000 * (i % 3)));
        Block::cConnection record(sources[i]->getPortManager()->getProcessor(1000), 1000,
                                  listed[i]->getPortManager()->getProcessor(0), 0);
        static_cast<Block::cPortManager*>(listed[i]->getPortManager().get())->connect(record);
    }
    auto prepareListed = [&] {
        for (size_t i = 0; i < listed.size(); ++i) {
            for (Block::iBlock* block :
                 {static_cast<Block::iBlock*>(sources[i].get()), static_cast<Block::iBlock*>(listed[i].get())}) {
                block->prepare(48000.0f);
                for (int id : block->getPortManager()->getPortIds())
                    block->getPortManager()->getProcessor(id)->prepare(48000.0f);
            }
        }
    };

    // Held by the builder while one of its blocks is alive; the render thread takes it to rebuild.
    std::mutex handOver;
    std::atomic<bool> stop{false};
    std::atomic<int> built{0};
    std::thread builder([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(handOver);
            std::vector<std::unique_ptr<cDrivenProbe>> made;
            for (int i = 0; i < 8; ++i) {
                made.push_back(std::make_unique<cDrivenProbe>("Root/T", 1, manager, Block::kDriveBaseSource, i % 3));
                made.back()->fDrive.setEnabled(i % 2 == 0);
            }
            built.fetch_add(static_cast<int>(made.size()));
        }
    });

    int timeStamp = 0;
    for (int run = 0; run < 200; ++run) {
        {
            std::lock_guard<std::mutex> lock(handOver);
            prepareListed();
            manager->rebuild();
        }
        for (int batch = 0; batch < 12; ++batch) {
            for (auto& source : sources)
                source->drive(timeStamp);
            const auto& list = manager->getDriveList();
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].fActive)
                    list[i].fProcessor->drive(timeStamp);
            timeStamp += Block::kFramesPerBatch;
        }
    }
    stop.store(true);
    builder.join();

    EXPECT_GT(built.load(), 0);
    manager->rebuild();
    EXPECT_EQ(manager->getDriveList().size(), listed.size());
    for (const auto& probe : listed)
        EXPECT_GT(probe->fDrives, 200);
}

} // namespace
