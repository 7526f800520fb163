// Input from the host editor: the values mouse, wheel and keys write, the spacing of the queued draws of mouse
// moves, the scripts' key and drop hooks, the guard texts, and what the handlers do while an alert is up.

#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/dravel/DravelGUI/WindowRects.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <functional>
#include <string>
#include <vector>

namespace DravelTest {
namespace {

// Runs ahead of each test's own boot text. laterExecute counts its calls, so laterCalls tells how
// many flush passes a handler has run.
constexpr const char* kEventScript = R"(
laterCalls = 0
function laterExecute() laterCalls = laterCalls + 1 return 0 end
)";

// Opens a window on a recording host and a settable clock. The window keeps the address of fHost,
// and its clock lambda captures this, so the window must not outlive the fixture. Tests hold it in
// a local unique_ptr, which is destroyed before the fixture's members.
class cWindowEvents : public cWindowTest
{
protected:
    // A window of 100 x 80, open on fHost with nothing queued, whose event clock reads fNow.
    std::unique_ptr<cTestWindow> makeEventWindow(const std::string& boot)
    {
        // The boot text comes after kEventScript so that a test can define laterExecute again and
        // replace the counting one. Such a replacement can still use laterCalls, which is already
        // set to 0.
        save("app", "GUIBoot.lua", std::string(kEventScript) + boot);
        auto window = makeWindow();
        window->setEventClock([this] { return fNow; });
        window->sizeChangeRealized(100, 80);
        window->doInternalResizeIfNeeded(false, false);
        window->openWindow(nullptr, &fHost);
        window->GUIFinish(false);
        // As if the host had drawn the passes announced so far.
        window->drawingPasses().clear();
        // Invalidations and laterExecute calls made while the window opens are dropped here and on
        // the next line, so a test counts from zero and sees just what its own events cause.
        fHost.invalidated.clear();
        window->run("laterCalls = 0");
        return window;
    }
    // run() hands the result back as text. std::stoi throws if laterCalls does not hold a number,
    // which fails the test.
    int laterCalls(cTestWindow& window) { return std::stoi(window.run("return laterCalls")); }

    cRecordingHostGUI fHost;
    // In milliseconds. A test moves time by assigning to it, as nothing advances it otherwise.
    double fNow = 1000.0;
};

// The packed value is (x + 2) * 1000 + y. For 12, 34 that is 14 * 1000 + 34 = 14034, and with the
// axes swapped 36 * 1000 + 12 = 36012, so the order of the axes shows. For -1.5, 2 it is 0.5 *
// 1000 + 2 = 502, which shows that a fraction and a negative x are kept.
TEST_F(cWindowEvents, MouseMoveWritesPositionAndItsPackedChange)
{
    const struct
    {
        float x, y, posChange;
    } cases[] = {{12.0f, 34.0f, 14034.0f}, {34.0f, 12.0f, 36012.0f}, {0.0f, 0.0f, 2000.0f}, {-1.5f, 2.0f, 502.0f}};
    auto window = makeEventWindow("");
    for (const auto& c : cases) {
        window->mouseMove(c.x, c.y);
        EXPECT_EQ(number("MouseX"), c.x);
        EXPECT_EQ(number("MouseY"), c.y);
        EXPECT_EQ(number("MousePosChange"), c.posChange) << c.x << ", " << c.y;
    }
}

TEST_F(cWindowEvents, MouseMovesFlushTheQueuedDrawAtMostEvery4Point17Ms)
{
    auto window = makeEventWindow("");
    const std::vector<int> whole{0, 0, 10, 10};
    struct cStep
    {
        double at;
        bool drawn;
    };
    // Times from the last move that flushed: 4 ms is too soon, just over 4.1667 ms is not.
    const cStep steps[] = {{1000.0, true}, {1002.0, false}, {1005.0, true}, {1009.0, false}, {1009.17, true}};
    int moves = 0;
    for (const cStep& step : steps) {
        SCOPED_TRACE(step.at);
        fNow = step.at;
        fHost.invalidated.clear();
        window->drawingPasses().clear();
        // After a refused move the same rectangle is still queued, so this call adds a duplicate.
        // The checks below expect a single entry all the same, both in the queue and at the host.
        window->wantRepaint(0, 0, 10, 10);
        // Each move has a new x, and the counter doubles as the expected number of laterExecute
        // calls.
        window->mouseMove(static_cast<float>(++moves), 1.0f);
        // The flush cycles run on every move.
        EXPECT_EQ(laterCalls(*window), moves);
        if (step.drawn) {
            EXPECT_EQ(fHost.invalidated, std::vector<std::vector<int>>{whole});
            EXPECT_TRUE(window->queuedRepaintRects().empty());
        } else {
            EXPECT_TRUE(fHost.invalidated.empty());
            EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, 10, 10}}));
        }
    }
}

TEST_F(cWindowEvents, ButtonsWriteTheirValuesAndTheMiddleOneNothing)
{
    auto window = makeEventWindow("");
    struct cCase
    {
        bool down;
        PlugWrap::eButton button;
        float mouseDown, rMouseDown;
    };
    // The values carry over from row to row, so the order matters. The right button sets both
    // values when pressed, yet releasing the left one clears MouseDown alone and leaves RMouseDown
    // at 1 until the right one is released.
    const cCase cases[] = {
        {true, PlugWrap::eButtonLeft, 1.0f, 0.0f},
        {true, PlugWrap::eButtonRight, 1.0f, 1.0f},
        {false, PlugWrap::eButtonLeft, 0.0f, 1.0f},
        {false, PlugWrap::eButtonRight, 0.0f, 0.0f},
    };
    int passes = 0;
    for (const cCase& c : cases) {
        c.down ? window->mouseDown(c.button) : window->mouseUp(c.button);
        EXPECT_EQ(number("MouseDown"), c.mouseDown);
        EXPECT_EQ(number("RMouseDown"), c.rMouseDown);
        EXPECT_EQ(laterCalls(*window), ++passes);
    }

    // The middle button: no value (not even the callback context) and no pass.
    fStore->setMonitor(true, nullptr);
    // Starts the count at zero, so that the check below sees only writes made by the two middle
    // button calls.
    fStore->resetMonitoredSetCount();
    window->mouseDown(PlugWrap::eButtonMiddle);
    window->mouseUp(PlugWrap::eButtonMiddle);
    EXPECT_EQ(fStore->getMonitoredSetCount(), 0);
    fStore->setMonitor(false, nullptr);
    EXPECT_EQ(laterCalls(*window), passes);
    EXPECT_EQ(number("MMouseDown"), 0.0f);
}

TEST_F(cWindowEvents, WheelEventsAddUpAndTellTheDirection)
{
    auto window = makeEventWindow("");
    // A start value of 10 shows that the handler adds to what the store holds: 10 + 1 + 2 = 13.
    // The direction is overwritten by each event instead, -1 when the flag is true and 1 when it
    // is false.
    fStore->setFloat(fStore->nameToId("MouseWheelY"), 10.0f);
    window->mouseWheelMove(0.0f, 1.0f, true);
    EXPECT_EQ(number("MouseWheelReverse"), -1.0f);
    window->mouseWheelMove(0.5f, 2.0f, false);
    EXPECT_EQ(number("MouseWheelY"), 13.0f);
    EXPECT_EQ(number("MouseWheelX"), 0.5f);
    EXPECT_EQ(number("MouseWheelReverse"), 1.0f);
    EXPECT_EQ(laterCalls(*window), 2);
}

// Only a true answer from the hook counts as handled; false and nil both report an unhandled key.
// The type given as the number 3 reaches the script as keyRepeat.
TEST_F(cWindowEvents, KeysReachTheScriptByTypeAndReportWhetherItHandledThem)
{
    auto window = makeEventWindow(R"(
        kinds = ''
        answer = true
        function keyEvent(kind) kinds = kinds .. kind .. ',' return answer end
    )");
    struct cCase
    {
        PlugWrap::eKeyEventType type;
        const char* answer;
        bool handled;
        const char* kind;
    };
    const cCase cases[] = {
        {PlugWrap::eKeyDown, "true", true, "keyDown"},
        {PlugWrap::eKeyUp, "false", false, "keyUp"},
        {PlugWrap::eKeyRepeat, "nil", false, "keyRepeat"},
        {static_cast<PlugWrap::eKeyEventType>(3), "true", true, "keyRepeat"},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // The answer is pasted in as Lua source, so "nil" assigns nil and not a string. Emptying
        // kinds as well makes the comparison below prove that the hook ran exactly once.
        window->run(std::string("kinds = '' answer = ") + c.answer);
        EXPECT_EQ(window->keyEvent(c.type, "a"), c.handled);
        EXPECT_EQ(window->run("return kinds"), std::string(c.kind) + ",");
        EXPECT_EQ(text("KeyEventData"), "a");
    }

    // An empty key text is no key: nothing written, no script, no pass.
    window->run("kinds = '' laterCalls = 0");
    setText("KeyEventData", "before");
    EXPECT_FALSE(window->keyEvent(PlugWrap::eKeyDown, ""));
    EXPECT_EQ(window->run("return kinds"), "");
    EXPECT_EQ(text("KeyEventData"), "before");
    EXPECT_EQ(laterCalls(*window), 0);
    EXPECT_TRUE(fPresenter->messages.empty());
}

// A missing key hook still gets the key text written and the flush pass run, unlike a missing drop
// hook, which skips the pass.
TEST_F(cWindowEvents, AScriptWithoutKeyEventLeavesKeysUnhandledWithoutAnAlert)
{
    auto window = makeEventWindow("");
    EXPECT_FALSE(window->keyEvent(PlugWrap::eKeyDown, "Return"));
    EXPECT_EQ(text("KeyEventData"), "Return");
    EXPECT_EQ(laterCalls(*window), 1);
    EXPECT_TRUE(fPresenter->messages.empty());
}

TEST_F(cWindowEvents, AFailingHookShowsTheHandlersGuardTextAndEndsTheHandler)
{
    // The variable failing is unset while the window opens, and nil counts as false in Lua, so
    // laterExecute works until the test turns the failure on.
    auto window = makeEventWindow(R"(
        function keyEvent() return 12 end
        function laterExecute() if failing then error('hook broke') end laterCalls = laterCalls + 1 return 0 end
        function mouseFilesDropped() error('drop broke') end
    )");
    const std::string general = QIM::getGeneralErrorMessage(false);
    struct cCase
    {
        const char* name;
        std::function<void()> event;
        const char* text;
    };
    const cCase cases[] = {
        {"mouseMove", [&] { window->mouseMove(1.0f, 2.0f); }, "cLuaGGUIWindow mouseMove caught exception: "},
        {"mouseDown", [&] { window->mouseDown(PlugWrap::eButtonLeft); }, "cLuaGGUIWindow mouseDown caught exception: "},
        {"mouseUp", [&] { window->mouseUp(PlugWrap::eButtonLeft); }, "cLuaGGUIWindow mouseUp caught exception: "},
        {"mouseWheelMove", [&] { window->mouseWheelMove(0.0f, 1.0f, false); },
         "cLuaGGUIWindow mouseWheelMove caught exception: "},
    };
    window->run("failing = true");
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        fPresenter->messages.clear();
        fHost.invalidated.clear();
        // Queues a draw that a completed pass could hand to the host, so that an empty
        // invalidation list afterwards shows the handler stopped at the error.
        window->wantRepaint(0, 0, 10, 10);
        c.event();
        // An ASSERT and not an EXPECT, because the next lines index the first message.
        ASSERT_EQ(fPresenter->messages.size(), 1u);
        // rfind with position 0 can match only at the start of the text, so this tests for a
        // prefix.
        EXPECT_EQ(fPresenter->messages[0].rfind(general + c.text, 0), 0u) << fPresenter->messages[0];
        EXPECT_NE(fPresenter->messages[0].find("hook broke"), std::string::npos);
        // The rest of the pass, the queued draw with it, was skipped.
        EXPECT_TRUE(fHost.invalidated.empty());
    }
    // With laterExecute working again, the one alert expected next can come only from the hook's
    // answer of 12.
    window->run("failing = false");

    // A key hook answering neither nil nor a boolean.
    fPresenter->messages.clear();
    EXPECT_FALSE(window->keyEvent(PlugWrap::eKeyDown, "a"));
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0].rfind(general + "cLuaGGUIWindow keyPressed caught exception: ", 0), 0u);

    fPresenter->messages.clear();
    window->run("laterCalls = 0");
    window->filesDropped({L"/a.wav"});
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0].rfind(general + "cLuaGGUIWindow filesDropped caught exception: ", 0), 0u);
    EXPECT_NE(fPresenter->messages[0].find("drop broke"), std::string::npos);
    // The error in the drop hook ends the handler before its flush pass, so laterExecute is not
    // reached.
    EXPECT_EQ(laterCalls(*window), 0);
}

TEST_F(cWindowEvents, DroppedFilesReachTheScriptInOrderAsUTF8)
{
    auto window = makeEventWindow(R"(
        dropped = ''
        function mouseFilesDropped(...)
            for _, path in ipairs({...}) do dropped = dropped .. path .. '|' end
            return 1, 2, 3
        end
    )");
    lua_State* L = window->getLua()->getLuaState().getState();
    const int top = lua_gettop(L);
    window->filesDropped({L"/tmp/b.wav", L"/tmp/\u00e9t\u00e9 \u266b.wav"});
    // The expected bytes are UTF-8: U+00E9 is C3 A9 and U+266B is E2 99 AB. A \x escape takes in
    // every hex digit that follows, so text starting with 0-9 or a-f right after one needs a split
    // literal.
    EXPECT_EQ(window->run("return dropped"), "/tmp/b.wav|/tmp/\xC3\xA9t\xC3\xA9 \xE2\x99\xAB.wav|");
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(laterCalls(*window), 1);
}

// Without the hook the handler leaves early: the Lua stack is as before, laterExecute is not
// called, and the queued rectangle does not go to the host.
TEST_F(cWindowEvents, ADropWithoutTheScriptHookRunsNothingAndDoesNotFlush)
{
    auto window = makeEventWindow("");
    lua_State* L = window->getLua()->getLuaState().getState();
    const int top = lua_gettop(L);
    window->wantRepaint(0, 0, 10, 10);
    window->filesDropped({L"/tmp/a.wav"});
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(laterCalls(*window), 0);
    EXPECT_TRUE(fHost.invalidated.empty());
    EXPECT_TRUE(fPresenter->messages.empty());
}

TEST_F(cWindowEvents, WhileAnAlertIsUpOnlyTheDropRuns)
{
    auto window = makeEventWindow(R"(
        keys = 0
        drops = 0
        function keyEvent() keys = keys + 1 return true end
        function mouseFilesDropped() drops = drops + 1 end
    )");
    const std::vector<std::string> written{"Mouse", "KeyEventData"};
    // Both start at values the checks below reject, so the test also fails if the callback never
    // runs.
    bool handled = true;
    int writes = -1;
    // Runs while the alert box is up. The monitor is switched off before the drop, so writes
    // covers the mouse and key handlers alone.
    fPresenter->duringBox = [&] {
        fStore->setMonitor(true, &written);
        fStore->resetMonitoredSetCount();
        window->mouseMove(5.0f, 6.0f);
        window->mouseDown(PlugWrap::eButtonLeft);
        window->mouseUp(PlugWrap::eButtonRight);
        window->mouseWheelMove(1.0f, 1.0f, true);
        handled = window->keyEvent(PlugWrap::eKeyDown, "a");
        writes = fStore->getMonitoredSetCount();
        fStore->setMonitor(false, nullptr);
        window->filesDropped({L"/tmp/a.wav"});
    };
    QIM::alert("a box");
    // The callback refers to locals of this test, while the presenter belongs to the fixture and
    // lives longer, so it is taken out before those locals go.
    fPresenter->duringBox = nullptr;
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(handled);
    EXPECT_EQ(window->run("return keys"), "0");
    EXPECT_EQ(window->run("return drops"), "1");
    // The single pass belongs to the drop; the mouse and key handlers returned without one.
    EXPECT_EQ(laterCalls(*window), 1);
}

TEST_F(cWindowEvents, HandlersNameThemselvesInTheCallbackContext)
{
    fStore->create("Seen", 1);
    auto window = makeEventWindow(R"(
        function laterExecute() set('Seen', get('Seen') .. get('DravelCallbackContext') .. ';') return 0 end
        function keyEvent() return true end
    )");
    // Opening the window may already have run laterExecute and added entries, so the record is
    // emptied before the first event.
    setText("Seen", "");
    window->mouseMove(1.0f, 1.0f);
    window->mouseDown(PlugWrap::eButtonLeft);
    window->mouseUp(PlugWrap::eButtonLeft);
    window->mouseWheelMove(0.0f, 1.0f, false);
    window->keyEvent(PlugWrap::eKeyDown, "a");
    // The drop opens no callback context of its own.
    window->filesDropped({L"/tmp/a.wav"});
    EXPECT_EQ(text("Seen"), ":mouseMove;:mouseDown;:mouseUp;:mouseWheelMove;:keyEvent;");
    // The context is empty again once the handlers have returned, so no handler's name stays
    // behind for later code.
    EXPECT_EQ(text("DravelCallbackContext"), "");
}

} // namespace
} // namespace DravelTest
