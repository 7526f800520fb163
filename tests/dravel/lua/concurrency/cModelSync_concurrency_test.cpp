// The model sync while another thread writes the controls of direct noise relations.

#include "dravel/lua/cModelSync.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

// A direct noise relation whose controls and trigger are written on another thread than the flush: the writer
// evaluates the relation inside its writes while the flush steps the same generator.
TEST(ModelSyncConcurrency, DirectNoiseControlsWrittenOnAnotherThread)
{
    auto store = ModelStore_createInstance(64);
    const int t = store->create("t", 0);
    const int level = store->create("level", 0);
    const int sparse = store->create("sparse", 0);
    const int smooth = store->create("smooth", 0);
    const int hold = store->create("hold", 0);
    const int trigger = store->create("trigger", 0);
    const int spec = store->create("spec", 1);
    char text[96];
    std::snprintf(text, sizeof text, "DO %x %x %x %x %x %x ", t, level, sparse, smooth, hold, trigger);
    store->setData(spec, text, -1);
    store->setFloat(level, 1.0f);

    auto sync = std::make_unique<cModelSync>();
    sync->init(store);
    sync->hookRelationSpecParam(spec);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            store->setFloat(sparse, static_cast<float>(i % 10) * 0.1f);
            store->setFloat(smooth, static_cast<float>(i % 7) * 0.1f);
            store->setFloat(trigger, static_cast<float>(i % 3));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        sync->doSync(0.0f, true);
        const float v = store->getFloat(t);
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 16.0f);
    }
    stop = true;
    writer.join();
}
