// The idle pass: what it publishes, the command-line queue, the host watchdog, the callback context, what it does
// while an alert is up and when a step fails.

#include "dravel/DravelGUI/ColorSpace.h"
#include "dravel/DravelInstance/CommandLines.h"
#include "dravel/DravelInstance/TraceTextLines.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/dravel/DravelGUI/WindowRects.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <climits>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace DravelTest {
namespace {

// Counts the notifications of the values it listens to, by user id.
class cCountingObserver : public Model::iObserver
{
public:
    void objectChanged(int, int userId) override { ++counts[userId]; }
    std::map<int, int> counts;
};

class cWindowIdle : public cWindowTest
{
protected:
    // The command-line queue is a global that outlives the fixture. It is emptied before and after
    // each test, so that a line left by one test isn't consumed by a window of the next.
    cWindowIdle() { gCommandLines.clear(); }
    ~cWindowIdle() override { gCommandLines.clear(); }

    std::unique_ptr<cTestWindow> makeWindowWith(const std::string& boot)
    {
        // The trace values and the boot script are in place before the window is built, since
        // construction loads the script and the first pass may already publish trace lines.
        createTraceTexts(1, kTraceTextLineCount);
        save("app", "GUIBoot.lua", boot);
        return makeWindow();
    }
    // A window of 200 x 100 open on host.
    std::unique_ptr<cTestWindow> makeOpenWindow(cRecordingHostGUI& host)
    {
        auto window = makeWindowWith("");
        // The size is settled before the window opens on the host, so a repaint of everything is
        // {0, 0, 200, 100}. The window keeps using the host until its teardown, so the host must
        // outlive it.
        window->sizeChangeRealized(200, 100);
        window->doInternalResizeIfNeeded(false, false);
        window->openWindow(nullptr, &host);
        return window;
    }
    // The instance's boot makes these; the idle pass fails without them once a trace line was written.
    void createTraceTexts(int first, int last)
    {
        for (int i = first; i <= last; ++i)
            setText(("traceText" + std::to_string(i)).c_str(), "");
    }
    // Unlike setText, this doesn't create a missing value: the name must already exist in the
    // store, made by the window or by the test.
    void setNumber(const char* name, float value) { fStore->setFloat(fStore->nameToId(name), value); }
};

// An alert can let timers run while it is up, so idle() may be entered from inside it. Such a pass
// must leave the tick, the store values, the scripts and the command-line queue alone, and the
// next pass after the box must do the work as usual.
TEST_F(cWindowIdle, WhileAnAlertIsUpThePassWritesNothingAndRunsNoLua)
{
    auto window = makeWindowWith("idleCalls = 0\nfunction idle() idleCalls = idleCalls + 1 end\n");
    gCommandLines.push_back("waiting line");
    auto& presenter = fPresenter;
    // Every value the pass may write, except the callback context that it writes and restores.
    const std::vector<std::string> written{"KeyDown",     "IdleTimerTick", "traceText",     "Host",    "Recording",
                                           "CommandLine", "URLMessage",    "ResourceCache", "Measured"};
    // The monitor counts writes to values whose names contain one of these fragments, so "Host"
    // also covers "HostIsDriving" and "HostIsPlaying".
    fStore->setMonitor(true, &written);
    // Start at -1, so that the test fails if the hook doesn't run at all, instead of passing with
    // a count of 0.
    int writes = -1;
    presenter->duringBox = [&] {
        fStore->resetMonitoredSetCount();
        window->idle();
        writes = fStore->getMonitoredSetCount();
    };
    QIM::alert("a box");
    // The hook captures locals of this test by reference, while the presenter belongs to the
    // fixture and lives longer.
    presenter->duringBox = nullptr;
    fStore->setMonitor(false, nullptr);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(window->getIdleTick(), 0);
    EXPECT_EQ(number("IdleTimerTick"), 0.0f);
    EXPECT_EQ(window->run("return idleCalls"), "0");
    // The waiting line stays queued while the box is up and is taken by the pass below, so it is
    // delayed and not lost.
    EXPECT_EQ(gCommandLines.size(), 1u);

    window->idle();
    EXPECT_EQ(window->run("return idleCalls"), "1");
    EXPECT_EQ(number("IdleTimerTick"), 1.0f);
    EXPECT_TRUE(gCommandLines.empty());
}

// The low 12 bits hold the window's own pass count and bits 12 to 23 belong to the scripts. Each
// pass replaces the low bits and carries the script bits over.
TEST_F(cWindowIdle, IdleTimerTickCountsInItsLowBitsAndKeepsTheScriptBits)
{
    auto window = makeWindowWith("");
    setNumber("IdleTimerTick", 4096.0f * 3.0f + 17.0f);
    window->idle();
    // The 17 in the low bits is discarded: the window writes its own count, which is 1 after the
    // first pass, and not 18.
    EXPECT_EQ(number("IdleTimerTick"), 4096.0f * 3.0f + 1.0f);
    // These 4094 passes bring the count to 4095, the largest value of 12 bits. The pass after them
    // wraps it to 0 without a carry into the script bits, which stay at 3.
    for (int pass = 2; pass < 4096; ++pass)
        window->idle();
    EXPECT_EQ(number("IdleTimerTick"), 4096.0f * 3.0f + 4095.0f);
    window->idle();
    EXPECT_EQ(number("IdleTimerTick"), 4096.0f * 3.0f);
    // Bits above 23 are not the scripts' to keep.
    setNumber("IdleTimerTick", 4096.0f * 4096.0f + 4096.0f * 5.0f);
    // 4096 * 4096 is bit 24, which is dropped, while the 5 in the script bits stays. The count is
    // now 4097, whose low 12 bits are 1.
    window->idle();
    EXPECT_EQ(number("IdleTimerTick"), 4096.0f * 5.0f + 1.0f);
}

// Scripts can store any float, and converting one outside the int range is undefined in C++. NaN
// has to count as 0 and larger or smaller values as the nearest int limit before bits are taken
// from them.
TEST_F(cWindowIdle, ScriptNumbersOutsideTheIntRangeSaturate)
{
    // Declared first: the window's teardown still finishes a pass with it.
    cRecordingHostGUI host;
    auto window = makeOpenWindow(host);
    // The mouse-time ring only advances while measuring is on, and that takes a pass to deliver
    // the change.
    setNumber("MeasurePerformance", 1.0f);
    window->idle();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct cCase
    {
        float value;
        float scriptBits; // kept in "IdleTimerTick"
        float cursor;     // the mouse-time ring's next slot
    };
    // Infinity becomes 0x7FFFFFFF: bits 12 to 23 are all set, and its low seven bits are slot 127,
    // which is followed by 0. Minus infinity becomes the smallest int, whose low bits are all 0,
    // so nothing is kept and the next slot is 1. 4096.5 is cut to 4096: script bits 4096, slot 0,
    // next slot 1.
    const cCase cases[] = {
        {nan, 0, 1},    {inf, 0xFFF000, 0},           {-inf, 0, 1},         {3e38f, 0xFFF000, 0},
        {-3e38f, 0, 1}, {2147483648.0f, 0xFFF000, 0}, {-1.0f, 0xFFF000, 0}, {4096.5f, 4096, 1},
    };
    // Take over the count from the pass above, so the low bits expected below are 2 for the first
    // case, 3 for the second and so on.
    int passes = static_cast<int>(number("IdleTimerTick"));
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.value);
        setNumber("IdleTimerTick", c.value);
        setNumber("MeasuredMouseTimeHistory", c.value);
        window->idle();
        ++passes;
        EXPECT_EQ(number("IdleTimerTick"), c.scriptBits + float(passes & 0xFFF));
        EXPECT_EQ(number("MeasuredMouseTimeHistory"), c.cursor);
    }
}

// The script copies the context it sees during the pass. With ":outer" already set, the pass has
// to append its name and then restore ":outer", not clear the value.
TEST_F(cWindowIdle, TheCallbackContextNamesThePassAndIsRestoredAfterIt)
{
    fStore->create("SeenInIdle", 1);
    auto window = makeWindowWith("function idle() set('SeenInIdle', get('DravelCallbackContext')) end");
    window->idle();
    EXPECT_EQ(text("SeenInIdle"), ":idle");
    EXPECT_EQ(text("DravelCallbackContext"), "");
    setText("DravelCallbackContext", ":outer");
    window->idle();
    EXPECT_EQ(text("SeenInIdle"), ":outer:idle");
    EXPECT_EQ(text("DravelCallbackContext"), ":outer");
}

TEST_F(cWindowIdle, TheHostWatchdogChecksOnTheFourthPassThenEverySixteenth)
{
    auto window = makeWindowWith("");
    std::set<int> drivingChecks;
    std::set<int> stoppedPlaying;
    // Both flags are raised before each pass, so a 0 found after it shows that this very pass ran
    // a check and found the host idle.
    for (int pass = 1; pass <= 40; ++pass) {
        // A host that neither moves nor renders.
        setNumber("HostIsDriving", 1.0f);
        setNumber("HostIsPlaying", 1.0f);
        window->idle();
        if (number("HostIsDriving") == 0.0f)
            drivingChecks.insert(pass);
        if (number("HostIsPlaying") == 0.0f)
            stoppedPlaying.insert(pass);
    }
    // Checks fall where the pass number leaves 4 when divided by 16. "HostIsDriving" already drops
    // at the first one, whereas "HostIsPlaying" needs an earlier position to compare with and
    // drops from the second check on.
    EXPECT_EQ(drivingChecks, (std::set<int>{4, 20, 36}));
    // The first check only learns the position.
    EXPECT_EQ(stoppedPlaying, (std::set<int>{20, 36}));

    // A host that renders and moves between checks is left alone.
    for (int pass = 41; pass <= 67; ++pass)
        window->idle();
    setNumber("TimeStamp", 512.0f);
    setNumber("HostPosition", 8.0f);
    setNumber("HostIsDriving", 0.0f);
    setNumber("HostIsPlaying", 1.0f);
    // This is pass 68, or 4 * 16 + 4, so a check is due. Since the last one both the time stamp
    // and the position have changed: playing stays on, and driving goes from 0 back to 1.
    window->idle();
    EXPECT_EQ(number("HostIsDriving"), 1.0f);
    EXPECT_EQ(number("HostIsPlaying"), 1.0f);
}

// Recording ends on the change of "HostIsPlaying" from 1 to 0, so each round first runs a pass
// with the host playing. The two rounds take six passes, and the only watchdog check among them,
// on the fourth, just learns the position and leaves the flag alone.
TEST_F(cWindowIdle, AHostThatStopsEndsTheRecordingWhenAskedTo)
{
    auto window = makeWindowWith("");
    for (const float stopOnHostStop : {0.0f, 1.0f}) {
        SCOPED_TRACE(stopOnHostStop);
        setNumber("RecordingMidiStopOnHostStop", stopOnHostStop);
        setNumber("HostIsPlaying", 1.0f);
        window->idle();
        setNumber("RecordingMidi", 1.0f);
        setNumber("HostIsPlaying", 0.0f);
        window->idle();
        EXPECT_EQ(number("RecordingMidi"), stopOnHostStop > 0.5f ? 0.0f : 1.0f);
        setNumber("RecordingMidi", 0.0f);
        // A pass with host and recording both stopped, so the next round starts from a settled
        // state.
        window->idle();
    }
}

TEST_F(cWindowIdle, OneCommandLinePerPassToURLMessageOrCommandLine)
{
    auto window = makeWindowWith("");
    cCountingObserver observer;
    auto handle = fStore->createObserverHandle(&observer, false, -1);
    fStore->addListener(handle, fStore->nameToId("URLMessage"), 1, nullptr, false);
    fStore->addListener(handle, fStore->nameToId("CommandLine"), 2, nullptr, false);

    // The first line holds a marker, so only the message cut out of it goes to "URLMessage",
    // without the quotes and the option. The others go to "CommandLine" whole. They are equal on
    // purpose, for the check on repeated text.
    gCommandLines = {"app \"com.qimaudio.tdrl://open?preset=7\" --quiet", "--plain line", "--plain line"};
    window->idle();
    EXPECT_EQ(text("URLMessage"), "com.qimaudio.tdrl://open?preset=7");
    EXPECT_EQ(gCommandLines.size(), 2u);
    window->idle();
    EXPECT_EQ(text("CommandLine"), "--plain line");
    // Deliver and forget what the first two lines caused, so that the counts below belong to the
    // third line alone.
    fStore->processNotifications(handle);
    observer.counts.clear();
    // The same line again notifies again.
    window->idle();
    EXPECT_EQ(text("CommandLine"), "--plain line");
    fStore->processNotifications(handle);
    // The text in the store doesn't change this time, yet the listener must hear of it: the same
    // command given twice is two commands.
    EXPECT_EQ(observer.counts[2], 1);
    EXPECT_EQ(observer.counts[1], 0);
    EXPECT_TRUE(gCommandLines.empty());
    // With the queue empty, a pass leaves the last message in place and doesn't clear it.
    window->idle();
    EXPECT_EQ(text("URLMessage"), "com.qimaudio.tdrl://open?preset=7");
}

TEST_F(cWindowIdle, TraceLinesArePublishedNewestFirst)
{
    auto window = makeWindowWith("");
    // Publishes whatever was in the ring before, so the next pass has only the new lines to react
    // to.
    window->idle();
    for (int i = 0; i < 14; ++i)
        traceTextHook(("line " + std::to_string(i)).c_str(), nullptr);
    window->idle();
    EXPECT_EQ(text("traceText1"), "line 13");
    EXPECT_EQ(text("traceText2"), "line 12");
    EXPECT_EQ(text("traceText12"), "line 2");
    // Unchanged ring: the values are left as they are.
    setText("traceText1", "kept");
    window->idle();
    EXPECT_EQ(text("traceText1"), "kept");
}

// The window is built without makeWindowWith, so the trace values don't exist yet. Publishing
// fails at the first missing one; the pass has to show that, skip its later steps and still
// restore the monitor and the callback context.
TEST_F(cWindowIdle, AFailingStepIsShownAndThePassEndsThereAndTheStoreMonitorIsBack)
{
    save("app", "GUIBoot.lua", "laterCalls = 0\nfunction laterExecute() laterCalls = laterCalls + 1 return 0 end\n");
    auto window = makeWindow();
    window->run("laterCalls = 0");
    // The fragment matches no name, as only the monitor's enabled state matters here and not its
    // count.
    const std::vector<std::string> none{"no such fragment"};
    fStore->setMonitor(true, &none);
    fStore->setMonitorEnabled(true);
    // A missing value of the trace-line family.
    createTraceTexts(1, 6);
    traceTextHook("one more", nullptr);
    window->idle();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0], QIM::getGeneralErrorMessage(false) +
                                           "cLuaGGUIWindow idle caught exception: No such model param: traceText7");
    // laterExecute belongs to the flush, which comes after the trace lines. A count of 0 shows
    // that the pass stopped at the failure.
    EXPECT_EQ(window->run("return laterCalls"), "0");
    // The call returns the previous state, so true means that the pass switched the monitor back
    // on although it ended by an exception.
    EXPECT_TRUE(fStore->setMonitorEnabled(true));
    EXPECT_EQ(text("DravelCallbackContext"), "");

    fStore->setMonitor(false, nullptr);

    // The next tick runs normally.
    createTraceTexts(7, kTraceTextLineCount);
    // One failure doesn't disable the window: with the values created, this pass adds no alert and
    // gets as far as laterExecute.
    window->idle();
    EXPECT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(window->run("return laterCalls"), "1");
}

TEST_F(cWindowIdle, AScriptIdleThatRaisesIsShownWithTheIdleText)
{
    auto window = makeWindowWith("function idle() error('idle broke') end");
    window->idle();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    const std::string prefix = QIM::getGeneralErrorMessage(false) + "cLuaGGUIWindow idle caught exception: ";
    EXPECT_EQ(fPresenter->messages[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(fPresenter->messages[0].find("idle broke"), std::string::npos);
}

TEST_F(cWindowIdle, ThePassDeliversChangesAndMeasuresWhenAskedTo)
{
    // Declared first: the window's teardown still finishes a pass with it.
    cRecordingHostGUI host;
    auto window = makeOpenWindow(host);
    // Gets the repaints caused by opening out of the way; what remains of them is cleared, so the
    // list below holds only what measuring asks for.
    window->idle();
    window->drawingPasses().clear();
    host.invalidated.clear();

    // Queued on the window's handle; the pass delivers it and measures from then on.
    setNumber("MeasurePerformance", 1.0f);
    setNumber("MeasuredMouseTimeHistory", 127.0f);
    setNumber("MeasuredMouseTimeHistory_1", 5.0f);
    window->idle();
    EXPECT_TRUE(window->isMeasuringEvents());
    // The ring position steps from 127 to 0, and the slot it reaches is cleared for new times.
    // Position 0 is stored in "_1", so the 5 there becomes 0; the next pass moves to position 1
    // and clears "_2".
    EXPECT_EQ(number("MeasuredMouseTimeHistory"), 0.0f);
    EXPECT_EQ(number("MeasuredMouseTimeHistory_1"), 0.0f);
    EXPECT_EQ(host.invalidated, (std::vector<std::vector<int>>{{10, 5, 178, 30}}));
    setNumber("MeasuredMouseTimeHistory_2", 5.0f);
    window->idle();
    EXPECT_EQ(number("MeasuredMouseTimeHistory"), 1.0f);
    EXPECT_EQ(number("MeasuredMouseTimeHistory_2"), 0.0f);
}

TEST_F(cWindowIdle, TheColourSpaceFlagFollowsItsValueAndRepaintsEverything)
{
    // Declared first: the window's teardown still finishes a pass with it.
    cRecordingHostGUI host;
    auto window = makeOpenWindow(host);
    // Set the global against the store's value, so the first pass has to correct it.
    gUseStandardRGBColorSpace = false;
    window->idle();
    EXPECT_TRUE(gUseStandardRGBColorSpace);
    window->drawingPasses() = {{1, 1, 1, 1}};
    host.invalidated.clear();
    window->idle();
    // Unchanged: the announced passes are asked for again, nothing is added.
    EXPECT_EQ(host.invalidated, (std::vector<std::vector<int>>{{1, 1, 1, 1}}));

    setNumber("UseStandardRGBColorSpace", 0.0f);
    host.invalidated.clear();
    window->idle();
    EXPECT_FALSE(gUseStandardRGBColorSpace);
    // The announced {1, 1, 1, 1} is not asked for separately: the repaint of the whole window
    // takes its place.
    EXPECT_EQ(host.invalidated, (std::vector<std::vector<int>>{{0, 0, 200, 100}}));
    // The flag is global and outlives this window. The checks above use EXPECT, so this line is
    // reached even when one of them fails.
    gUseStandardRGBColorSpace = true;
}

TEST_F(cWindowIdle, AChangedCacheBudgetIsAppliedOnceAndClamped)
{
    auto window = makeWindowWith("");
    // Building the window may itself set a budget, so the test counts from here and not from zero.
    const size_t atStart = fGlobals->fBudgets.size();
    window->idle();
    EXPECT_EQ(fGlobals->fBudgets.size(), atStart);
    setNumber("ResourceCacheMaxUsage", 3.0f);
    window->idle();
    ASSERT_EQ(fGlobals->fBudgets.size(), atStart + 1);
    // The value is in units of 1024 * 1024 * 1024 bytes. 3 of them are 3221225472, more than an
    // int holds, so the budget is held at INT_MAX; the 0.5 below fits and gives 536870912.
    EXPECT_EQ(fGlobals->fBudgets.back(), INT_MAX);
    window->idle();
    EXPECT_EQ(fGlobals->fBudgets.size(), atStart + 1);

    // Without the feedback flush the change waits.
    setNumber("FlushIdleObserverEnable", 0.0f);
    setNumber("ResourceCacheMaxUsage", 0.5f);
    window->idle();
    // While the flag is 0 the change stays queued and isn't dropped: the first pass after it is
    // raised again applies the 0.5.
    EXPECT_EQ(fGlobals->fBudgets.size(), atStart + 1);
    setNumber("FlushIdleObserverEnable", 1.0f);
    window->idle();
    ASSERT_EQ(fGlobals->fBudgets.size(), atStart + 2);
    EXPECT_EQ(fGlobals->fBudgets.back(), 512 * 1024 * 1024);
}

} // namespace
} // namespace DravelTest
