// The Lua MIDI processor's alerts are posted: while the alert thread holds a box up, the rendering thread goes on
// batch after batch, and the block's later failures are traced and dropped instead of piling up.

#include "platform/common/Alert.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/audio_engine/BlockRig.h"

#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LuaMidiAlerts, ABoxThatStaysUpHoldsNoBatch)
{
    DravelTest::cBlockRig rig;
    std::promise<void> closeBox;
    std::shared_future<void> closed = closeBox.get_future().share();
    rig.engine.presenter->duringBox = [closed] { closed.wait(); };
    DravelTest::cTraceCapture capture;
    // No process: every batch with input fails.
    rig.makeMidi("cLuaMidiProcessor", "x = 1\n", 48000.0f);
    rig.runner.fMidiFeed->fEvents.assign(1, std::vector<PlugWrap::cMidiEvent>{{0, 0x90, 60, 100, 0}});
    // Hangs here if a batch waited for the box.
    DravelTest::withinDeadline(std::chrono::seconds(60), [&rig] { rig.run(100); });
    EXPECT_EQ(rig.runner.batches(), 100);
    closeBox.set_value();
    QIM::waitForPostedAlerts();
    EXPECT_EQ(rig.engine.presenter->messages.size(), 1u);
    EXPECT_EQ(capture.linesContaining("ALERT STILL PENDING!!!").size(), 99u);
}

} // namespace
