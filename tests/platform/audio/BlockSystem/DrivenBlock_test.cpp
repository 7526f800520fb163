// Driven blocks through their drive registration: the drive order of the bands, switching entries before and after
// a rebuild, the recorded state after a prepare, destroyed blocks, and wake-ups through connections.

#include "platform/audio/api/cDriveManager.h"
#include "tests/platform/audio/BlockSystem/GraphFixture.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace BlockGraphTest;
using DravelTest::cDrivenProbe;
using DravelTest::cProbe;
using DravelTest::cScriptedSource;

std::vector<Block::iProcessor*> driveOrder(const Block::cDriveManager& manager)
{
    std::vector<Block::iProcessor*> order;
    for (const Block::cDriveEntry& entry : manager.getDriveList())
        order.push_back(entry.fProcessor);
    return order;
}

bool listedActive(const Block::cDriveManager& manager, const Block::iProcessor* processor)
{
    for (const Block::cDriveEntry& entry : manager.getDriveList())
        if (entry.fProcessor == processor)
            return entry.fActive;
    ADD_FAILURE() << "not listed";
    return false;
}

TEST(DrivenBlock, BandsAndPrioritiesSetTheDriveOrder)
{
    auto manager = std::make_shared<Block::cDriveManager>();
    cDrivenProbe gain("Root/Gain", 1, manager, Block::kDriveBaseGain);
    cDrivenProbe noiseFx("Root/NoiseFX", 1, manager, Block::kDriveBaseSource, 2);
    cDrivenProbe split("Root/Split", 1, manager, Block::kDriveBaseSplit);
    cDrivenProbe laterGain("Root/Gain2", 1, manager, Block::kDriveBaseGain);
    EXPECT_EQ(gain.fDrive.getKey(), 40001);
    EXPECT_EQ(noiseFx.fDrive.getKey(), 82002);
    manager->rebuild();
    EXPECT_EQ(driveOrder(*manager), (std::vector<Block::iProcessor*>{&noiseFx, &split, &laterGain, &gain}));
}

TEST(DrivenBlock, SwitchesItsEntryOnlyOnceListed)
{
    auto manager = std::make_shared<Block::cDriveManager>();
    cScriptedSource silent("Root/Silent", 1, {0.0f});
    cDrivenProbe probe("Root/P", 1, manager, Block::kDriveBaseGain);
    wire(silent, "out", probe, "in");

    // Not listed yet: its wish is recorded, the list is not touched.
    probe.fDrive.setEnabled(false);
    EXPECT_TRUE(manager->getDriveList().empty());

    // The engine prepares the graph, then rebuilds: listed and active, and the block knows it.
    prepareAll({&silent, &probe});
    manager->rebuild();
    EXPECT_TRUE(listedActive(*manager, &probe));
    EXPECT_TRUE(probe.fDrive.isEnabled());

    // Its first silent batch takes it off the list; a wake-up puts it back.
    probe.drive(0);
    EXPECT_FALSE(listedActive(*manager, &probe));
    probe.wakeUp(0, 64);
    EXPECT_TRUE(listedActive(*manager, &probe));
    EXPECT_EQ(probe.fLastWakePort, 0);
}

TEST(DrivenBlock, DestroyedBlockIsNotDrivenAfterTheNextRebuild)
{
    auto manager = std::make_shared<Block::cDriveManager>();
    auto kept = std::make_unique<cDrivenProbe>("Root/Kept", 1, manager, Block::kDriveBaseGain);
    auto listed = std::make_unique<cDrivenProbe>("Root/Listed", 1, manager, Block::kDriveBaseSplit);
    manager->rebuild();
    // Made and gone between two rebuilds, and gone while listed (its copy stays until the rebuild that follows).
    std::make_unique<cDrivenProbe>("Root/Unlisted", 1, manager, Block::kDriveBaseSource).reset();
    listed.reset();
    manager->rebuild();
    EXPECT_EQ(driveOrder(*manager), (std::vector<Block::iProcessor*>{kept.get()}));
    for (const Block::cDriveEntry& entry : manager->getDriveList())
        entry.fProcessor->drive(0);
    EXPECT_EQ(kept->fDrives, 1);
}

TEST(DrivenBlock, WithoutADriveManagerNothingIsRegistered)
{
    cDrivenProbe probe("Root/P", 1, nullptr, Block::kDriveBaseGain);
    EXPECT_EQ(probe.fDrive.getKey(), -1);
    probe.fDrive.setEnabled(false);
    EXPECT_FALSE(probe.fDrive.isEnabled());
}

TEST(WakeUpConnection, WakesASleepingConnectionOnce)
{
    cProbe receiver("Root/R", 1);
    Block::cConnection connection(nullptr, -1, &receiver, 7, false);
    Block::wakeUpConnection(&connection, 64);
    EXPECT_TRUE(connection.fActive);
    EXPECT_EQ(receiver.fWakeUps, 1);
    EXPECT_EQ(receiver.fLastWakePort, 7);
    Block::wakeUpConnection(&connection, 128);
    EXPECT_EQ(receiver.fWakeUps, 1);
    Block::wakeUpConnection(nullptr, 128);
}

} // namespace
