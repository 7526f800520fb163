// A script rewriting a parameter's meta spec while the graph renders: the batch that delivers the change re-parses
// the spec on the rendering thread, which must neither wait for a lock nor allocate (a real gain block, which
// re-reads its factor when notified, and an effect parameter of the frame).

#include "tests/support/audio/MetaSpecSpelling.h"
#include "tests/support/audio_engine/BlockRig.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct cMetaRow
{
    const char* fType;
    const char* fArguments;
    const char* fParam; // its meta spec is fParam + ".meta", with the block's prefix
};

std::vector<float> sine()
{
    std::vector<float> samples(Block::kFramesPerBatch);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.2f * static_cast<float>(i));
    return samples;
}

TEST(MetaSpecRewrite, BatchesDeliveringARewrittenSpecNeitherLockNorAllocate)
{
    const cMetaRow rows[] = {
        {"cGain", "Gain_Vol", "Vol"},
        {"cBitColor", "", "Focus"},
    };
    for (const cMetaRow& row : rows) {
        SCOPED_TRACE(row.fType);
        DravelTest::cBlockRig rig;
        rig.make(row.fType, row.fArguments);
        rig.setParam("Enable", 1.0f);
        rig.runner.feed(sine());
        const std::string meta = rig.param(row.fParam) + ".meta";
        const std::string spec = rig.engine.text(meta);
        ASSERT_FALSE(spec.empty()) << meta;
        const std::string respelled = DravelTest::respelledMetaSpec(spec);
        ASSERT_NE(respelled, spec);
        rig.run(4);
        for (int n = 0; n < 8; ++n) {
            rig.engine.setText(meta, n % 2 == 0 ? respelled : spec);
            rig.set(rig.param(row.fParam), n % 2 == 0 ? 0.25f : 0.75f);
            rig.run();
        }
        EXPECT_EQ(rig.mutexLocks(), 0);
        EXPECT_EQ(rig.allocations(), 0);
        EXPECT_EQ(rig.nonFiniteBatches(), 0);
    }
}

} // namespace
