// The text field and the web browsers of the scripts, over a host whose browsers are fakes that load at once:
// the browser procs and their list, the opening and closing of the window, the script's say over navigation
// (order of the calls, result rules, outside data that must stay data), and the text field's values with the
// monitor and trace lines that must never show a masked text.

#include "dravel/DravelGUI/cWebBrowserData.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/DravelGUI/NavigationScript.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using tLines = std::vector<std::string>;

// A browser that loads at once: it asks its receiver, loads when allowed and reports the finished load, as the
// real component does over time. Its page text is the host's fContent.
class cFakeBrowser : public PlugWrap::iWebBrowser
{
public:
    // The log and the page text are held by reference to the host's members, so a later change of
    // the host's fContent shows in a browser that already exists. The host must therefore outlive
    // each browser.
    cFakeBrowser(int number, PlugWrap::iWebBrowserEvents* events, tLines& log, const std::string& content)
        : fNumber(std::to_string(number)), fEvents(events), fLog(log), fContent(content)
    {}
    // Deletion goes into the same log as creation and loading, so the tests can check the order in
    // which the window lets its browsers go.
    ~cFakeBrowser() override { fLog.push_back("delete " + fNumber); }
    void goToURL(const std::string& url) override
    {
        // The question with false comes before the load and its answer is binding: a false leaves
        // a "vetoed" line and no "load" line. Without a receiver the load goes ahead.
        if (fEvents != nullptr && !fEvents->locationChangeRequest(url, false)) {
            fLog.push_back("vetoed " + fNumber + " " + url);
            return;
        }
        fLog.push_back("load " + fNumber + " " + url);
        // The second call, with true, reports a load that has already happened, so its result is
        // dropped.
        if (fEvents != nullptr)
            fEvents->locationChangeRequest(url, true);
    }
    std::string getContent() override { return fContent; }

private:
    // Counts creations, not script indexes. Reopening the browser at index 0 makes a new fake with
    // the next number, which is how the log tells a new browser from a reloaded one.
    std::string fNumber;
    PlugWrap::iWebBrowserEvents* fEvents;
    tLines& fLog;
    const std::string& fContent;
};

// The arguments of one createTextEditor call as they reached the host, after the window has
// converted the script's numbers and UTF-8 strings.
struct cTextEditorCall
{
    int x, y, width, height;
    std::wstring text;
    bool multiLine;
    int maxLength;
    wchar_t passwordChar;
    bool lettersAndDigitsOnly, upperCaseOnly;
};

// The host's services: browsers that are fakes, and a text field that hands its first text back as the editor's
// does.
class cBrowserHost : public cRecordingHostGUI
{
public:
    PlugWrap::iWebBrowser* createWebBrowser(int x, int y, int width, int height,
                                            PlugWrap::iWebBrowserEvents* events) override
    {
        // Logged with the number the fake is about to get; fMade grows only in the return below,
        // so this line and the browser's own lines agree.
        fLog.push_back("create " + std::to_string(fMade) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                       std::to_string(width) + " " + std::to_string(height));
        return new cFakeBrowser(fMade++, events, fLog, fContent);
    }
    void createTextEditor(int x, int y, int width, int height, const std::wstring& text, bool multiLine, int maxLength,
                          wchar_t passwordChar, bool lettersAndDigitsOnly, bool upperCaseOnly) override
    {
        fTextEditors.push_back(
            {x, y, width, height, text, multiLine, maxLength, passwordChar, lettersAndDigitsOnly, upperCaseOnly});
        // Sends the first text back through the window within the call itself, so it passes along
        // the same path as typed text. That makes the initial text of a masked field part of what
        // must stay hidden.
        if (fWindow != nullptr)
            fWindow->textEditorTextChanged(text, false);
    }

    tLines fLog;
    std::string fContent = "page text";
    int fMade = 0;
    std::vector<cTextEditorCall> fTextEditors;
    // Not owned. The fixture sets it once the window exists, and the null check in
    // createTextEditor covers the time before.
    cLuaGGUIWindow* fWindow = nullptr;
};

class cWindowBrowsers : public cWindowTest
{
protected:
    cWindowBrowsers()
    {
        // The boot script has to be saved before makeWindow, because the window runs it during its
        // construction. It supplies the onNav callback that the tests name.
        save("app", "GUIBoot.lua", kNavigationScript);
        fWindow = makeWindow();
        fHost.fWindow = fWindow.get();
    }

    LuaValueList call(const std::string& name, LuaValueList args)
    {
        // The proc's own name travels as the first argument, ahead of the script's. The error
        // texts don't count it: goToURL with only {0} reports "argument 2 is missing (1 given)".
        // The list is taken by value, so the caller's copy stays as it was.
        args.insert(args.begin(), LuaValue(name));
        LuaValueList results;
        fWindow->proc(name, args, results);
        return results;
    }
    // Turns the exception into its text so that failures can be compared as strings; a call that
    // unexpectedly succeeds gives "no error", which matches none of the expected messages.
    std::string callError(const std::string& name, const LuaValueList& args)
    {
        try {
            call(name, args);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    Diluculum::LuaState& lua() { return fWindow->getLua()->getLuaState(); }
    tLines navCalls() { return navigationCalls(lua()); }

    // Declared before fWindow and so destroyed after it. Browsers the window still holds write to
    // this host's log when they are deleted, so the reverse order would leave them with a dead
    // reference.
    cBrowserHost fHost;
    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(cWindowBrowsers, BrowsersLiveByIndexAcrossOpeningAndClosing)
{
    // Made while the window is closed: kept, shown when it opens.
    EXPECT_EQ(call("createWebBrowser", {1.9, 2, 300, 200}), LuaValueList{LuaValue(0)});
    // With the window closed the URL is only stored in the record, and the log stays empty until
    // openWindow creates the browser and loads it. The position 1.9 arrives as 1, since fractions
    // are cut off.
    call("goToURL", {0, "file:///a.html"});
    EXPECT_EQ(fHost.fLog, tLines{});
    fWindow->openWindow(nullptr, &fHost);
    EXPECT_EQ(fHost.fLog, (tLines{"create 0 1 2 300 200", "load 0 file:///a.html"}));

    fHost.fLog.clear();
    // With the window open the browser is made at once, and the index returned goes on from the
    // records already in the list.
    EXPECT_EQ(call("createWebBrowser", {5, 6, 7, 8}), LuaValueList{LuaValue(1)});
    call("goToURL", {1, "file:///b.html"});
    // Opening an open browser only loads its URL again.
    call("openWebBrowser", {0});
    EXPECT_EQ(call("getWebBrowserContent", {1}), LuaValueList{LuaValue("page text")});
    call("closeWebBrowser", {0});
    // The second "load 0" has no "create" before it, so openWebBrowser reused the open browser.
    // Only closeWebBrowser deletes it.
    EXPECT_EQ(fHost.fLog, (tLines{"create 1 5 6 7 8", "load 1 file:///b.html", "load 0 file:///a.html", "delete 0"}));
    // The record survives closing, so index 0 is still in range and the error is "not open" rather
    // than "out of range".
    EXPECT_EQ(callError("getWebBrowserContent", {0}), "getWebBrowserContent: web browser 0 is not open");

    fHost.fLog.clear();
    call("openWebBrowser", {0});
    fWindow->closeWindow();
    // The reopened browser is fake 2, with the size and URL kept in record 0. Closing the window
    // deletes in index order, which is why fake 2 (index 0) goes before fake 1 (index 1).
    EXPECT_EQ(fHost.fLog, (tLines{"create 2 1 2 300 200", "load 2 file:///a.html", "delete 2", "delete 1"}));
    // Closed: the procs keep the records and show nothing.
    fHost.fLog.clear();
    call("openWebBrowser", {1});
    // Replaces the stored b.html of record 1, so the next opening loads c.html and never b.html.
    call("goToURL", {1, "file:///c.html"});
    EXPECT_EQ(call("createWebBrowser", {0, 0, 1, 1}), LuaValueList{LuaValue(2)});
    EXPECT_EQ(fHost.fLog, tLines{});
    fWindow->openWindow(nullptr, &fHost);
    // All three records come back in index order with new fakes 3, 4 and 5. The last was never
    // given a URL, so it is created without a load.
    EXPECT_EQ(fHost.fLog, (tLines{"create 3 1 2 300 200", "load 3 file:///a.html", "create 4 5 6 7 8",
                                  "load 4 file:///c.html", "create 5 0 0 1 1"}));
}

TEST_F(cWindowBrowsers, IndexesOutsideTheListAndMissingArgumentsFail)
{
    // One record makes 0 the only valid index, so 1 tests the first index past the end and -1 the
    // one before the start.
    call("createWebBrowser", {0, 0, 10, 10});
    const std::string outside = "web browser index 1 is out of range (1 web browsers)";
    struct cCase
    {
        const char* proc;
        LuaValueList args;
        std::string error;
    };
    // The argument rows each stop one short of what the proc requires: two for goToURL, four for
    // createWebBrowser and five for createTextEditor. Further arguments are optional, as other
    // tests here show by leaving them out.
    const cCase cases[] = {
        {"goToURL", {1, "file:///a.html"}, outside},
        {"openWebBrowser", {1}, outside},
        {"closeWebBrowser", {1}, outside},
        {"getWebBrowserContent", {1}, outside},
        {"goToURL", {-1, "file:///a.html"}, "web browser index -1 is out of range (1 web browsers)"},
        {"goToURL", {0}, "proc goToURL: argument 2 is missing (1 given)"},
        {"createWebBrowser", {0, 0, 10}, "proc createWebBrowser: argument 4 is missing (3 given)"},
        {"createTextEditor", {0, 0, 10, 10}, "proc createTextEditor: argument 5 is missing (4 given)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callError(c.proc, c.args), c.error) << c.proc;
}

TEST_F(cWindowBrowsers, AFourArgumentBrowserNeverAsksLuaAndAlwaysNavigates)
{
    fWindow->openWindow(nullptr, &fHost);
    lua().doString("answer = false");
    call("createWebBrowser", {0, 0, 10, 10});
    call("goToURL", {0, "file:///a.html"});
    EXPECT_EQ(fHost.fLog, (tLines{"create 0 0 0 10 10", "load 0 file:///a.html"}));
    // The load above went through without any recorded callback, neither for the question before
    // it nor for the report after it.
    EXPECT_EQ(navCalls(), tLines{});
    // No Lua state to ask at all.
    cWebBrowserData record(nullptr, "", 0, 0, 1, 1);
    // With a null Lua state both the question and the report are answered with true, so a record
    // can be asked even when there is no script to consult.
    EXPECT_TRUE(record.locationChangeRequest("file:///b.html", false));
    EXPECT_TRUE(record.locationChangeRequest("file:///b.html", true));
}

TEST_F(cWindowBrowsers, TheCallbackDecidesBeforeTheLoadAndMayAskForThePageText)
{
    fWindow->openWindow(nullptr, &fHost);
    call("createWebBrowser", {0, 0, 10, 10, "onNav"});
    lua().doString("answer = true");
    call("goToURL", {0, "file:///a.html"});
    // The first line is the question before the load, the second the report after it. The third
    // belongs to that report and carries the page text, so the script can read the content once
    // the load is done.
    EXPECT_EQ(navCalls(), (tLines{"file:///a.html false", "file:///a.html true", "file:///a.html true page text"}));
    EXPECT_EQ(fHost.fLog, (tLines{"create 0 0 0 10 10", "load 0 file:///a.html"}));

    // Only a boolean answer counts; a failing callback lets the navigation go ahead too.
    struct cCase
    {
        // Lua source of a function; the loop assigns it to the global "decide", which the record
        // then finds by name.
        const char* callback;
        bool allowed;
    };
    // A refusal needs the boolean false as the first result: "nil, false" still allows, and so do
    // a number, a string or no result.
    const cCase cases[] = {
        {"function() end", true},
        {"function() return 7 end", true},
        {"function() return 'no' end", true},
        {"function() return nil, false end", true},
        {"function() return false end", false},
        {"function() return true end", true},
        {"function() error('boom') end", true},
    };
    for (const auto& c : cases) {
        lua().doString("decide = " + std::string(c.callback));
        // The record is built directly on the window's Lua state, so the answer can be checked
        // without a browser or a host in between.
        cWebBrowserData record(fWindow->getLua(), "decide", 0, 0, 1, 1);
        EXPECT_EQ(record.locationChangeRequest("file:///b.html", false), c.allowed) << c.callback;
    }
    // Only the row that calls error() raises an alert. Answers of the wrong type are passed over
    // silently.
    EXPECT_EQ(fPresenter->messages.size(), 1u);
}

TEST_F(cWindowBrowsers, AFailingCallbackIsTracedAndTheNavigationProceeds)
{
    fWindow->openWindow(nullptr, &fHost);
    // Level 0 keeps Lua from putting the script position in front of the message, so the alert can
    // be compared up to its exact end.
    lua().doString("function failing() error('callback broke', 0) end");
    call("createWebBrowser", {0, 0, 10, 10, "failing"});
    // Naming a field of a global that doesn't exist is accepted here; it fails only when the
    // callback is looked up for a navigation.
    call("createWebBrowser", {0, 0, 10, 10, "missing.field"});
    cTraceCapture capture;
    call("goToURL", {0, "file:///a.html"});
    call("goToURL", {1, "file:///b.html"});
    EXPECT_EQ(fHost.fLog,
              (tLines{"create 0 0 0 10 10", "create 1 0 0 10 10", "load 0 file:///a.html", "load 1 file:///b.html"}));
    // Each question (before and after the load) is reported.
    ASSERT_EQ(fPresenter->messages.size(), 4u);
    EXPECT_THAT(fPresenter->messages[0],
                ::testing::EndsWith("cWebBrowserData::locationChangeRequest: exception: callback broke"));
    EXPECT_THAT(capture.linesContaining("cWebBrowserData::locationChangeRequest: exception: callback broke"),
                ::testing::SizeIs(2));
    EXPECT_THAT(fPresenter->messages[2], ::testing::HasSubstr("missing"));
}

// Outside data reaches the callback as the same bytes and runs nothing, whichever bracket or quote it holds.
TEST_F(cWindowBrowsers, URLsAndPageTextsStayData)
{
    fWindow->openWindow(nullptr, &fHost);
    call("createWebBrowser", {0, 0, 10, 10, "onNav"});
    lua().doString("answer = true");
    // Closing long brackets, quotes, a backslash, a zero byte, invalid UTF-8 and plain Lua code.
    // The explicit length 8 is needed for the zero byte: without it the string would end after
    // "nul".
    const std::string texts[] = {
        "file:///a]].. os.exit(1) ..[[b", "x]]) ran = true --",    "]=]]==] \" ' \\\" end",
        std::string("nul\0byte", 8),      "\xff\xfe invalid \xc3", "os.exit(1)",
    };
    for (const std::string& text : texts) {
        // Cleared for each text, so the count of three below belongs to this navigation alone.
        lua().doString("calls = {}");
        // The browser made above refers to this member, so it returns the new text without being
        // created again.
        fHost.fContent = text;
        call("goToURL", {0, text});
        const LuaValueMap calls = lua().getGlobal("calls").asTable();
        ASSERT_EQ(calls.size(), 3u) << text;
        for (const auto& [key, entry] : calls)
            EXPECT_EQ(entry.asTable().at("url"), LuaValue(text));
        EXPECT_EQ(calls.at(3).asTable().at("content"), LuaValue(text));
    }
    // Still nil, so the "ran = true" hidden in one of the texts was never executed. An executed
    // os.exit would have ended the test process.
    EXPECT_EQ(lua().getGlobal("ran"), LuaValue());
    EXPECT_TRUE(fPresenter->messages.empty());
}

TEST_F(cWindowBrowsers, TheTextEditorGetsItsArgumentsAndItsTextBecomesTheValues)
{
    // Closed: nothing is shown.
    call("createTextEditor", {0, 0, 10, 10, "x"});
    EXPECT_TRUE(fHost.fTextEditors.empty());
    fWindow->openWindow(nullptr, &fHost);
    // Fractions are cut, not rounded: 1.9 becomes 1 and 12.5 becomes 12. The UTF-8 text must reach
    // the host as wide characters.
    call("createTextEditor", {1.9, 2, 30, 12.5, "gr\xc3\xbc\xc3\x9f", true, 8, "*", true, true});
    call("createTextEditor", {0, 0, 10, 10, "a", false, 0, ""});
    call("createTextEditor", {0, 0, 10, 10, "a", false, 0, "\xe2\x80\xa2x"});
    call("createTextEditor", {0, 0, 10, 10, "a"});
    ASSERT_EQ(fHost.fTextEditors.size(), 4u);
    const auto& first = fHost.fTextEditors[0];
    EXPECT_EQ(std::vector<int>({first.x, first.y, first.width, first.height, first.maxLength}),
              std::vector<int>({1, 2, 30, 12, 8}));
    EXPECT_EQ(first.text, L"gr\u00fc\u00df");
    EXPECT_TRUE(first.multiLine && first.lettersAndDigitsOnly && first.upperCaseOnly);
    // One mask per recorded call. Only the first character of the argument counts, so the
    // three-byte bullet followed by "x" gives the bullet alone, and a call without the argument
    // gives 0.
    const wchar_t masks[] = {L'*', 0, L'\u2022', 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(fHost.fTextEditors[i].passwordChar, masks[i]) << i;
    const auto& last = fHost.fTextEditors[3];
    EXPECT_FALSE(last.multiLine || last.lettersAndDigitsOnly || last.upperCaseOnly || last.maxLength != 0);

    // The flag says whether editing has ended: false leaves TextEditorIsEditing at 1, true sets it
    // to 0. The text is taken over in both cases.
    fWindow->textEditorTextChanged(L"typed", false);
    EXPECT_EQ(text("TextEditorText"), "typed");
    EXPECT_EQ(number("TextEditorIsEditing"), 1.0f);
    fWindow->textEditorTextChanged(L"a", true);
    EXPECT_EQ(text("TextEditorText"), "a");
    EXPECT_EQ(number("TextEditorIsEditing"), 0.0f);
}

// With every trace switch and the monitor on for all objects, a masked field's text shows in no line; a plain
// field's text shows in the monitor's lines as before.
TEST_F(cWindowBrowsers, AMaskedTextReachesNoTraceOrMonitorLine)
{
    // The script reads the text whenever it changes.
    lua().doString("cpp:onChangeHook('TextEditorText', 1, false)\n"
                   "function luaModelChange() seen = get('TextEditorText') end");
    // The window is opened before tracing starts, because createTextEditor shows nothing in a
    // closed window.
    fWindow->openWindow(nullptr, &fHost);
    fStore->setMonitor(true, nullptr);
    QIM::verboseTracing(true, false);
    QIM::infoTracing(true);
    cTraceCapture capture;
    call("createTextEditor", {0, 0, 10, 10, "old-secret", false, 0, "*"});
    for (const wchar_t* typed : {L"n", L"ne", L"new-secret"})
        fWindow->textEditorTextChanged(typed, false);
    // Idling gives the change hook its chance to run while tracing is on, so the script's own
    // reading of the masked text is covered too.
    fWindow->idle();
    fWindow->textEditorTextChanged(L"new-secret", true);
    fWindow->idle();
    call("createTextEditor", {0, 0, 10, 10, "plain", false, 0, ""});
    fWindow->textEditorTextChanged(L"shown", true);
    fWindow->idle();
    // Tracing is switched off again so that it doesn't stay on for later tests.
    QIM::verboseTracing(false, false);
    QIM::infoTracing(false);
    fStore->setMonitor(false, nullptr);

    EXPECT_EQ(text("TextEditorText"), "shown");
    // Shows that the hook really read the text; without this the missing secrets could simply mean
    // that nothing had run.
    EXPECT_EQ(lua().getGlobal("seen"), LuaValue("shown"));
    for (const char* secret : {"old-secret", "new-secret"})
        EXPECT_THAT(capture.linesContaining(secret), ::testing::IsEmpty()) << secret;
    // Five hidden changes: the first text sent back by the host, the three typed states, and the
    // final text sent again when editing ends. The old value is hidden as well as the new one.
    EXPECT_THAT(capture.linesContaining("Model Monitor set:  TextEditorText = (value hidden) (was (value hidden))"),
                ::testing::SizeIs(5));
    EXPECT_THAT(capture.linesContaining("Model Monitor set:  TextEditorText = 6 shown (was 6 plain)"),
                ::testing::SizeIs(1));
}

} // namespace
} // namespace DravelTest
