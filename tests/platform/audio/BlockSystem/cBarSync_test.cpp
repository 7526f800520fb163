#include "platform/audio/BlockSystem/cBarSync.h"

#include <memory>

#include <gtest/gtest.h>

// The oracle is the closed form in doubles: one batch advances by frames x seconds per sample x tempo / 240.

namespace {

class BarSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fTempo = fStore->create("HostTempo", 0);
        fBeat = fStore->create("HostPositionBeat", 0);
        fFrac = fStore->create("HostPositionFrac", 0);
    }

    void host(float tempo, float beat, float frac)
    {
        fStore->setFloat(fTempo, tempo);
        fStore->setFloat(fBeat, beat);
        fStore->setFloat(fFrac, frac);
    }

    static double advance(int frames, double sampleRate, double tempo) { return frames / sampleRate * (tempo / 240.0); }

    Model::pStore fStore = ModelStore_createInstance(20);
    int fTempo = -1;
    int fBeat = -1;
    int fFrac = -1;
};

struct cUpdateCase
{
    const char* name;
    double position; // the running position before the call
    double lastHost; // the host position the object saw last
    float beat;      // "HostPositionBeat" + "HostPositionFrac", in quarter notes
    float frac;
    double returned;     // the position the call returns, before its advance
    double recordedHost; // fLastHostPosition afterwards
};

TEST_F(BarSync, OneUpdate)
{
    const cUpdateCase cases[] = {
        {"new object at host 0", 0.0, -1.0, 0.0f, 0.0f, 0.0, 0.0},
        {"0.05 bars off: jumps to the host", 0.2, -1.0, 1.0f, 0.0f, 0.25, 0.25},
        {"0.02 bars off: recorded, no jump", 0.23, -1.0, 1.0f, 0.0f, 0.23, 0.25},
        {"0.03 bars off: jumps", 0.5, 0.0, 2.0f, 0.125f, 0.53125, 0.53125},
        {"far off but the host unchanged: no jump", 3.0, 0.25, 1.0f, 0.0f, 3.0, 0.25},
        {"beat and fraction add", 0.0, -1.0, 3.0f, 0.5f, 0.875, 0.875},
        {"the host moved backwards", 2.0, 2.0, 4.0f, 0.0f, 1.0, 1.0},
    };
    for (const cUpdateCase& c : cases) {
        host(120.0f, c.beat, c.frac);
        Block::cBarSync sync(fStore);
        sync.fBarPosition = c.position;
        sync.fLastHostPosition = c.lastHost;
        EXPECT_DOUBLE_EQ(sync.Update(64), c.returned) << c.name;
        EXPECT_DOUBLE_EQ(sync.fLastHostPosition, c.recordedHost) << c.name;
        EXPECT_DOUBLE_EQ(sync.fBarsPerSecond, 0.5) << c.name;
        EXPECT_DOUBLE_EQ(sync.fBarPosition, c.returned + advance(64, 44100.0, 120.0)) << c.name;
    }
}

TEST_F(BarSync, FollowsTheTempoFromZeroWhileTheHostStandsStill)
{
    host(97.0f, 0.0f, 0.0f);
    Block::cBarSync sync(fStore);
    EXPECT_DOUBLE_EQ(sync.fSecondsPerSample, 1.0 / 44100.0);
    EXPECT_DOUBLE_EQ(sync.fBarsPerSecond, 2.0);
    sync.fSecondsPerSample = 1.0 / 48000.0;
    double expected = 0.0;
    // Far enough to leave the host's position by many times the resync distance.
    for (int batch = 0; batch < 2000; ++batch) {
        ASSERT_NEAR(sync.Update(64), expected, 1e-9) << batch;
        expected += advance(64, 48000.0, 97.0);
    }
    EXPECT_GT(expected, 1.0);
    EXPECT_DOUBLE_EQ(sync.fBarsPerSecond, 97.0 / 240.0);
}

TEST_F(BarSync, TempoChangesApplyFromTheNextAdvance)
{
    host(120.0f, 0.0f, 0.0f);
    Block::cBarSync sync(fStore);
    sync.Update(64);
    fStore->setFloat(fTempo, 60.0f);
    const double before = sync.fBarPosition;
    EXPECT_DOUBLE_EQ(sync.Update(32), before);
    EXPECT_DOUBLE_EQ(sync.fBarPosition, before + advance(32, 44100.0, 60.0));
}

// The transport values are the engine's: the sync neither creates them nor reads past the store without them.
TEST(BarSyncWithoutTransport, ReadsZerosAndCreatesNothing)
{
    Model::pStore store = ModelStore_createInstance(20);
    const int objects = store->getObjectCount();
    Block::cBarSync sync(store);
    EXPECT_EQ(sync.fHostTempoId, -1);
    EXPECT_EQ(sync.Update(64), 0.0);
    EXPECT_EQ(sync.fBarsPerSecond, 0.0);
    EXPECT_EQ(sync.fBarPosition, 0.0);
    EXPECT_EQ(store->getObjectCount(), objects);
    EXPECT_EQ(store->nameToId("HostTempo"), -1);

    Block::cBarSync noStore(nullptr);
    EXPECT_EQ(noStore.Update(64), 0.0);
}

} // namespace
