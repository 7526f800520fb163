// What a closing window hands over for the audio side (its slots, with their entries in the live value registry)
// goes at the engine's next safe point: GUI-only reboots while the engine renders never fill the registry, and a
// hand-over stays while an engine call that may have read it still runs.

#include "platform/common/model/cLiveValueRegistry.h"
#include "tests/support/instance/InstanceFixture.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace DravelTest {
namespace {

// A closing window's hand-over as the instance gets it: a slot the audio side may have read, published in the
// registry until the slot goes.
struct cHandedOverSlot
{
    std::shared_ptr<int> slot = std::make_shared<int>(7);
    Model::cLiveValueRegistry::cPublication publication = Model::liveValueRegistry().publishSlot(slot.get());
};

using cKeptHandOvers = cInstanceTest;

TEST_F(cKeptHandOvers, GUIOnlyRebootsWhileTheEngineRendersKeepTheRegistryBounded)
{
    cLatchedEngineRegistration engines;
    auto instance = boot();
    instance->prepare(2, 2, 48000.0f, 64, false);
    instance->setOfflineRendering(true);
    ASSERT_TRUE(engines.latch().waitForProcessCalls(1));
    const size_t before = Model::liveValueRegistry().liveCount();
    size_t most = 0;
    for (int reboot = 0; reboot < 5000; ++reboot) {
        instance->keepUntilEngineStopped(std::make_shared<cHandedOverSlot>());
        most = std::max(most, Model::liveValueRegistry().liveCount() - before);
        // The engine renders on while the next window boots: a batch begins and ends after the hand-over.
        ASSERT_TRUE(engines.latch().waitForProcessCalls(engines.latch().processCalls() + 2));
        instance->idle();
    }
    EXPECT_LE(most, 1u);
    instance->setOfflineRendering(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Model::liveValueRegistry().liveCount() > before && std::chrono::steady_clock::now() < end) {
        instance->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Model::liveValueRegistry().liveCount(), before);
}

TEST_F(cKeptHandOvers, AHandOverStaysWhileAnEngineCallThatMayHaveReadItRuns)
{
    cLatchedEngineRegistration engines;
    auto instance = boot();
    instance->prepare(2, 2, 48000.0f, 64, false);

    // The engine between calls: nothing can still read the hand-over.
    auto idleKept = std::make_shared<cHandedOverSlot>();
    const std::weak_ptr<int> idleSlot = idleKept->slot;
    instance->keepUntilEngineStopped(std::move(idleKept));
    EXPECT_TRUE(idleSlot.expired());

    engines.latch().close();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(engines.latch().waitForProcessCalls(1));
    auto kept = std::make_shared<cHandedOverSlot>();
    const std::weak_ptr<int> slot = kept->slot;
    instance->keepUntilEngineStopped(std::move(kept));
    instance->idle();
    EXPECT_FALSE(slot.expired());

    engines.latch().open();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slot.expired() && std::chrono::steady_clock::now() < end) {
        instance->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(slot.expired());
    instance->setOfflineRendering(false);
}

} // namespace
} // namespace DravelTest
