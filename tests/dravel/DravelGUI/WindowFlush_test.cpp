// Change delivery: flush cycles, their bound, the hover hook, the end of a pass, the callback context, the
// window's own observer and teardown's last word to the scripts.

#include "dravel/DravelGUI/CallbackContext.h"
#include "dravel/DravelGUI/URLMessage.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/TraceCapture.h"

namespace DravelTest {
namespace {

using cWindowFlush = cWindowTest;

// laterExecute answers 1 each time, so every cycle reports work and the flush can't settle by
// itself. GUIFlush must give up after 200 cycles, log the loop once and leave out hoverUpdate.
TEST_F(cWindowFlush, ALaterExecuteThatNeverEndsIsCutAfter200Cycles)
{
    save("app", "GUIBoot.lua", R"(
        laterCalls = 0
        hoverCalls = 0
        function laterExecute() laterCalls = laterCalls + 1 return 1 end
        function hoverUpdate() hoverCalls = hoverCalls + 1 end
    )");
    auto window = makeWindow();
    // Construction wrote the default of "MainBackground": deliver that change first.
    EXPECT_EQ(window->flush(), 1);
    // Start the count here, so that the 200 covers the GUIFlush below and not the flush above.
    window->run("laterCalls = 0");
    cTraceCapture capture;
    window->GUIFlush();
    EXPECT_EQ(window->run("return laterCalls"), "200");
    // The hover hook belongs to a flush that has settled; one that is cut off skips it.
    EXPECT_EQ(window->run("return hoverCalls"), "0");
    EXPECT_EQ(capture.linesContaining("[ERROR] flush loop detected!!!").size(), 1u);
}

// The boot script defines no laterExecute, so once the construction change is delivered nothing
// can report work. GUIFlush then ends without the hover hook and without the loop message.
TEST_F(cWindowFlush, NothingToDoRunsNoCycleAndNoHoverHook)
{
    save("app", "GUIBoot.lua", "hoverCalls = 0\nfunction hoverUpdate() hoverCalls = hoverCalls + 1 end\n");
    auto window = makeWindow();
    // Construction wrote the default of "MainBackground": deliver that change first.
    EXPECT_EQ(window->flush(), 1);
    cTraceCapture capture;
    window->GUIFlush();
    EXPECT_EQ(window->run("return hoverCalls"), "0");
    EXPECT_EQ(window->flush(), 0);
    EXPECT_TRUE(capture.linesContaining("flush loop detected").empty());
}

// With pending at 3, laterExecute returns 1 three times, taking pending to 2, 1 and 0, and then
// returns 0, which ends the loop. hoverUpdate runs once after the last cycle, not once per cycle.
TEST_F(cWindowFlush, CyclesThatEndRunTheHoverHookOnce)
{
    save("app", "GUIBoot.lua", R"(
        pending = 3
        hoverCalls = 0
        function laterExecute() if pending > 0 then pending = pending - 1 return 1 end return 0 end
        function hoverUpdate() hoverCalls = hoverCalls + 1 end
    )");
    auto window = makeWindow();
    // Set both again, so the result doesn't depend on what ran while the window was built. The
    // construction change is still queued here; it only adds a cycle that delivers it.
    window->run("pending = 3 hoverCalls = 0");
    window->GUIFlush();
    EXPECT_EQ(window->run("return pending"), "0");
    EXPECT_EQ(window->run("return hoverCalls"), "1");
}

// A flush that delivered something returns the number delivered and doesn't call laterExecute.
// Only a flush that finds no notification asks the script, and then returns the script's answer.
TEST_F(cWindowFlush, FlushCountsDeliveredNotificationsBeforeAskingLaterExecute)
{
    save("app", "GUIBoot.lua", R"(
        laterCalls = 0
        function laterExecute() laterCalls = laterCalls + 1 return 0 end
    )");
    auto window = makeWindow();
    // Construction wrote the default of "MainBackground": deliver that change first.
    EXPECT_EQ(window->flush(), 1);
    window->run("laterCalls = 0");
    // A change of "MeasurePerformance" is queued on the window's handle for user id 3.
    fStore->setFloat(fStore->nameToId("MeasurePerformance"), 1.0f);
    // One notification is delivered, so the result is 1 and laterCalls stays 0. The next flush
    // finds the queue empty, calls laterExecute once and returns its 0.
    EXPECT_EQ(window->flush(), 1);
    EXPECT_TRUE(window->isMeasuringEvents());
    EXPECT_EQ(window->run("return laterCalls"), "0");
    EXPECT_EQ(window->flush(), 0);
    EXPECT_EQ(window->run("return laterCalls"), "1");
    fStore->setFloat(fStore->nameToId("MeasurePerformance"), 0.0f);
    // No flush comes between the write and this call, so finishing the pass has to deliver the
    // queued 0 itself for measuring to end.
    window->GUIFinish(false);
    EXPECT_FALSE(window->isMeasuringEvents());
}

// globalLocks lists the names to release at the end of the pass, while mutexLocks owns the locks.
// Only an entry named in both goes away, and the list of names is emptied.
TEST_F(cWindowFlush, GUIFinishReleasesOnlyTheLocksHeldForThePass)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    VemiThreads::Mutex first;
    VemiThreads::Mutex second;
    auto firstLock = std::make_shared<VemiThreads::MutexLock>(first);
    std::weak_ptr<VemiThreads::MutexLock> firstWatch = firstLock;
    // The move leaves the map as the only owner, so the weak pointer expires only if GUIFinish
    // really destroys the lock, not merely a copy of the pointer.
    window->mutexLocks()["first"] = std::move(firstLock);
    window->mutexLocks()["second"] = std::make_shared<VemiThreads::MutexLock>(second);
    // "not held" has no entry in mutexLocks: a listed name without a lock must be passed over
    // without an error.
    window->globalLocks() = {"first", "not held"};
    window->GUIFinish(false);
    EXPECT_TRUE(firstWatch.expired());
    EXPECT_EQ(window->mutexLocks().count("first"), 0u);
    EXPECT_EQ(window->mutexLocks().count("second"), 1u);
    EXPECT_TRUE(window->globalLocks().empty());
    // Both mutexes are declared after the window and so are destroyed before it. The lock on the
    // second one must go now, or the window's map would unlock a mutex that no longer exists.
    window->mutexLocks().clear();
}

// A push appends ":" and the name to the current text, and a pop writes back the text that the
// push found. No window is made here, so the test creates the value itself.
TEST_F(cWindowFlush, CallbackContextsNestAndRestore)
{
    const int id = fStore->create("DravelCallbackContext", 1);
    {
        cCallbackContext outer = pushCallbackContext("idle", fStore, id);
        EXPECT_EQ(text("DravelCallbackContext"), ":idle");
        {
            cCallbackContext inner = pushCallbackContext("mouseMove", fStore, id);
            EXPECT_EQ(text("DravelCallbackContext"), ":idle:mouseMove");
            popCallbackContext(inner);
            EXPECT_EQ(text("DravelCallbackContext"), ":idle");
            // A second pop, and the one of the destructor, change nothing.
            fStore->setData(id, "later", -1);
            // The inner context was popped above and is spent. If it restored again, "later" would
            // turn back into ":idle", here or when the scope ends.
            popCallbackContext(inner);
            EXPECT_EQ(text("DravelCallbackContext"), "later");
        }
        EXPECT_EQ(text("DravelCallbackContext"), "later");
    }
    // The outer context was not popped by hand, so its destructor restores the empty text it found
    // at its push, over the "later" written in between.
    EXPECT_EQ(text("DravelCallbackContext"), "");
}

// The window's destructor runs closeApp under its own context name and then still runs a flush,
// which calls laterExecute. Both scripts leave their traces in the store, because the Lua state
// can't be asked once the window is gone.
TEST_F(cWindowFlush, TeardownCallsCloseAppInItsOwnContextAndFinishesThePass)
{
    save("app", "GUIBoot.lua", R"(
        function closeApp() set('SeenAtClose', get('DravelCallbackContext')) end
        function laterExecute() set('LaterAtClose', 1) return 0 end
    )");
    // Both values must exist before closing, as the script's set() looks up the id by name. Type 1
    // is used for the text and 0 for the number.
    fStore->create("SeenAtClose", 1);
    fStore->create("LaterAtClose", 0);
    auto window = makeWindow();
    window.reset();
    EXPECT_EQ(text("SeenAtClose"), ":~cLuaGGUIWindow");
    EXPECT_EQ(number("LaterAtClose"), 1.0f);
    EXPECT_EQ(text("DravelCallbackContext"), "");
    EXPECT_TRUE(fPresenter->messages.empty());
}

// An exception may not leave a destructor, so a script error in closeApp has to become one alert,
// and reset() has to return normally.
TEST_F(cWindowFlush, AFailingCloseAppIsReportedAndTeardownGoesOn)
{
    save("app", "GUIBoot.lua", "function closeApp() error('close broke') end");
    auto window = makeWindow();
    window.reset();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    const std::string prefix = QIM::getGeneralErrorMessage(false) + "cLuaGGUIWindow ~cLuaGGUIWindow caught exception: ";
    // Compare the fixed start and search for the script's text separately: Lua's error() puts a
    // position in front of the message.
    EXPECT_EQ(fPresenter->messages[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(fPresenter->messages[0].find("close broke"), std::string::npos);
}

TEST_F(cWindowFlush, ViewOperationsWriteTheirValues)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    // The wide text is stored as UTF-8: U+00FC becomes C3 BC and U+00DF becomes C3 9F. The second
    // argument says whether editing has ended, so false leaves "TextEditorIsEditing" at 1 and true
    // sets it to 0.
    window->textEditorTextChanged(L"gr\u00fc\u00df", false);
    EXPECT_EQ(text("TextEditorText"), "gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(number("TextEditorIsEditing"), 1.0f);
    window->textEditorTextChanged(L"done", true);
    EXPECT_EQ(number("TextEditorIsEditing"), 0.0f);
    window->setOpenGLEnabled(true);
    EXPECT_EQ(number("OpenGLEnabledForWindow"), 1.0f);
    window->setOpenGLEnabled(false);
    EXPECT_EQ(number("OpenGLEnabledForWindow"), 0.0f);
}

// The message starts at the first marker, wherever it is in the line, and runs up to a blank, a
// double quote or the end of the line. Without a marker the result is empty.
TEST(URLMessage, FromTheMarkerToTheNextBlankOrQuote)
{
    struct cCase
    {
        const char* line;
        const char* message;
    };
    // The colon is part of the marker and its case counts, so the name without a colon and the
    // upper-case form both give "". The marker alone is already a message, and of two markers in a
    // line the first one wins.
    const cCase cases[] = {
        {"com.qimaudio.tdrl://open?x=1 --flag", "com.qimaudio.tdrl://open?x=1"},
        {"app \"com.qimaudio.tdrl://a b\"", "com.qimaudio.tdrl://a"},
        {"app com.qimaudio.tdrl://quoted\"rest", "com.qimaudio.tdrl://quoted"},
        {"com.qimaudio.tdrl:", "com.qimaudio.tdrl:"},
        {"x com.qimaudio.tdrl:one com.qimaudio.tdrl:two", "com.qimaudio.tdrl:one"},
        {"com.qimaudio.tdrl", ""},
        {"com.qimaudio.other://x and more text", ""},
        {"COM.QIMAUDIO.TDRL://x", ""},
        {"", ""},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(extractURLMessage(c.line), c.message);
    }
}

} // namespace
} // namespace DravelTest
