// Scripts write an effect's parameters, "XMod" and "FX_ResetCounter" from another thread while the graph renders:
// the block reads them without locks, takes the reset on the rendering thread, and neither allocates nor blocks.

#include "tests/support/audio/EffectTestBlock.h"
#include "tests/support/audio_engine/BlockRig.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(EffectFrameWriters, ParametersAndResetsFromAnotherThreadWhileRendering)
{
    DravelTest::cBlockRig rig;
    rig.make(DravelTest::kEffectTestBlockType, "tail,300", 2, 48000.0f);
    auto& block = rig.block<DravelTest::cEffectTestBlock>();
    rig.setParam("Enable", 1.0f);
    std::vector<float> input(Block::kFramesPerBatch);
    for (int i = 0; i < Block::kFramesPerBatch; ++i)
        input[static_cast<size_t>(i)] = std::sin(0.3f * static_cast<float>(i));
    rig.runner.feed(input);
    rig.run(); // the first batch binds what it reads

    const Model::pStore store = rig.engine.store;
    const int ids[] = {store->create("EffectTest_Gain", 0),
                       store->create("EffectTest_Cutoff", 0),
                       store->create("EffectTest_Shape", 0),
                       store->create("EffectTest_LfoDepth", 0),
                       store->create("EffectTest_Rate", 0),
                       store->create("EffectTest_Enable", 0),
                       store->create("XMod", 0),
                       store->create("EffectTest_XMod2Gain", 0)};
    const int resetId = store->create("FX_ResetCounter", 0);
    // Non-finite values read as the defaults; huge ones (which overflow the output and are traced, under the
    // trace lock) are the fuzz target's.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, 0.3f, 1.0f, 7.0f, -3.0f, nan, inf, -inf};
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        unsigned n = 0;
        while (!done.load()) {
            ++n;
            const int id = ids[n % std::size(ids)];
            // Keep the block enabled most of the time, so that it processes.
            const float value = id == ids[5] ? (n % 16 == 0 ? 0.0f : 1.0f) : values[(n / 8) % std::size(values)];
            store->setFloat(id, value);
            if (n % 5 == 0)
                store->setFloat(resetId, static_cast<float>(n));
            writes.fetch_add(1);
            if (n % 64 == 0)
                std::this_thread::yield();
        }
    });
    int batches = 0;
    // Until the writer has been busy for a while, and at least a few hundred batches.
    while (batches < 400 || writes.load() < 5000) {
        rig.runner.feed(input, batches % 50 < 45 ? 1.0f : 0.0f);
        rig.run();
        ++batches;
        ASSERT_LT(batches, 2000000);
    }
    done.store(true);
    writer.join();

    EXPECT_GT(block.fProcessed, 0);
    EXPECT_GT(block.fClearStates, 0);
    EXPECT_EQ(rig.allocations(), 0);
    EXPECT_EQ(rig.mutexLocks(), 0);
    EXPECT_EQ(rig.nonFiniteBatches(), 0);
}

} // namespace
