// Boot of the audio engine: the engine values, the audio boot script and its alerts, the hand-over value.

#include "tests/support/audio_engine/EngineRig.h"

#include <gtest/gtest.h>

namespace {

using DravelTest::cEngineRig;

TEST(EngineBoot, WithoutScriptBootsWithoutAlertAndPublishesItsOwnRoot)
{
    cEngineRig rig;
    rig.boot();
    EXPECT_TRUE(rig.presenter->messages.empty());
    EXPECT_EQ(rig.store->getDataSize(rig.store->nameToId("AudioRootPtr")), 8);
    EXPECT_EQ(rig.value("AudioRootPtrCount"), 0.0f);
}

} // namespace
