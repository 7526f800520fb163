// The embedded browser with its real helper program on a virtual display, over local pages the tests write:
// navigations held for the receiver, the finished call after a load, the page's text, and the helper's life
// (no inherited descriptors, ended with the browser, a dead or broken helper failing getContent clearly).
// When WebKit cannot show a page here, the helper's own messages (WebKit's error) are on standard error above the
// failing line.

#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct cCall
{
    std::string url;
    bool finished;
};

class cEvents : public PlugWrap::iWebBrowserEvents
{
public:
    bool locationChangeRequest(const std::string& url, bool finishedLoading) override
    {
        fCalls.push_back({url, finishedLoading});
        return fAllow;
    }
    bool sawFinished(const std::string& url) const
    {
        for (const auto& c : fCalls)
            if (c.finished && c.url == url)
                return true;
        return false;
    }
    std::vector<cCall> fCalls;
    bool fAllow = true;
};

// Long enough for the helper program to start under the sanitizers on a loaded machine.
void pumpLong(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    DravelTest::pumpUntil(done, timeout);
}

// The processes of a group that still run (zombies count as ended: nobody may reap them in a container).
std::vector<pid_t> runningInGroup(pid_t group)
{
    std::vector<pid_t> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z')
            result.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return result;
}

class WebBrowser : public testing::Test
{
protected:
    void SetUp() override { fWindow.setBounds(0, 0, 400, 300); }

    // A file:// page whose body is the text.
    std::string page(const std::string& name, const std::string& text)
    {
        const auto path = fDir / name;
        std::ofstream(path) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" << text
                            << "</body></html>";
        return "file://" + path.string();
    }

    std::unique_ptr<JuceWebBrowser> open(PlugWrap::iWebBrowserEvents* events)
    {
        auto browser = std::make_unique<JuceWebBrowser>(events);
        browser->setBounds(0, 0, 400, 300);
        fWindow.addAndMakeVisible(browser.get());
        if (!fWindow.isOnDesktop())
            fWindow.addToDesktop(0);
        fWindow.setVisible(true);
        return browser;
    }

    // The page's text once the page shows it; the last failure's text otherwise.
    static std::string waitForText(JuceWebBrowser& browser, const std::string& expected)
    {
        std::string got;
        pumpLong([&] {
            try {
                got = browser.getContent();
            } catch (const std::exception& e) {
                got = std::string("getContent failed: ") + e.what();
            }
            return got == expected;
        });
        return got;
    }

    juce::ScopedJuceInitialiser_GUI fJuce;
    DravelTest::cTempDir fDir;
    juce::Component fWindow;
};

TEST_F(WebBrowser, WithoutReceiverEveryNavigationProceedsAndTheTextKeepsItsLetters)
{
    auto browser = open(nullptr);
    ASSERT_GT(browser->helperPid(), 0);
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC";
    browser->goToURL(page("a.html", text));
    EXPECT_EQ(waitForText(*browser, text), text) << "WebKit did not show the page; see its messages above";
    EXPECT_TRUE(browser->hasPlug());
}

TEST_F(WebBrowser, TheFinishedCallFollowsTheAllowedRequestAndAVetoKeepsTheOldPage)
{
    cEvents events;
    auto browser = open(&events);
    const std::string first = page("first.html", "first page");
    browser->goToURL(first);
    pumpLong([&] { return events.sawFinished(first); });
    ASSERT_TRUE(events.sawFinished(first)) << "WebKit did not load the page; see its messages above";
    ASSERT_GE(events.fCalls.size(), 2u);
    EXPECT_EQ(events.fCalls.front().url, first);
    EXPECT_FALSE(events.fCalls.front().finished);
    EXPECT_EQ(browser->getContent(), "first page");

    events.fAllow = false;
    events.fCalls.clear();
    const std::string second = page("second.html", "second page");
    browser->goToURL(second);
    pumpLong([&] { return !events.fCalls.empty(); });
    ASSERT_EQ(events.fCalls.size(), 1u);
    EXPECT_EQ(events.fCalls[0].url, second);
    EXPECT_FALSE(events.fCalls[0].finished);
    // Give a wrongly allowed load the time to finish.
    pumpLong([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_FALSE(events.sawFinished(second));
    EXPECT_EQ(browser->getContent(), "first page");
}

TEST_F(WebBrowser, TheHelperInheritsNoOtherDescriptorAndEndsWithTheBrowser)
{
    // A descriptor without close-on-exec, as a host might leave one.
    const auto planted = fDir / "planted";
    std::ofstream(planted) << "x";
    const int fd = ::open(planted.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto browser = open(nullptr);
    const pid_t pid = browser->helperPid();
    ASSERT_GT(pid, 0);
    std::vector<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
    }
    ::close(fd);
    for (const auto& t : targets)
        EXPECT_NE(t, planted.string());

    // Once a page is shown, WebKit's own processes run under the helper.
    browser->goToURL(page("a.html", "a"));
    // Counted once: a short-lived child (a session bus the toolkit starts) may have ended by a second look.
    size_t inGroup = 0;
    pumpLong([&] {
        inGroup = runningInGroup(pid).size();
        return inGroup > 1;
    });
    EXPECT_GT(inGroup, 1u);

    browser.reset();
    EXPECT_EQ(kill(pid, 0), -1);
    pumpLong([&] { return runningInGroup(pid).empty(); }, std::chrono::milliseconds(5000));
    EXPECT_EQ(runningInGroup(pid), std::vector<pid_t>{});
}

TEST_F(WebBrowser, ADeadHelperFailsGetContentClearlyAndTheWindowGoesOn)
{
    auto browser = open(nullptr);
    ASSERT_GT(browser->helperPid(), 0);
    kill(browser->helperPid(), SIGKILL);
    try {
        browser->getContent();
        FAIL() << "getContent answered without its helper";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JuceWebBrowser::getContent: the web view helper has ended");
    }
    pumpLong([] { return false; }, std::chrono::milliseconds(200));
    browser->goToURL("file:///nothing.html");
    EXPECT_THROW(browser->getContent(), std::runtime_error);
    EXPECT_TRUE(fWindow.isShowing());
}

// Helpers that break the protocol: the browser ends them and reports the reason, never reading past a message.
TEST_F(WebBrowser, ABrokenOrMissingHelperIsReportedByGetContent)
{
    struct cCase
    {
        const char* script; // null: no program at all
        const char* error;
    };
    const cCase cases[] = {
        {"printf '\\377\\377\\377\\377'; exec sleep 30",
         "JuceWebBrowser::getContent: the web view helper sent a broken "
         "message (web view message of 4294967295 bytes)"},
        {"printf '\\011\\000\\000\\000\\012\\001'", "JuceWebBrowser::getContent: the web view helper ended in the "
                                                    "middle of a message"},
        {"printf '\\002\\000\\000\\000\\012\\001'; exec sleep 30",
         "JuceWebBrowser::getContent: the web view helper sent "
         "a broken message (malformed web view message of "
         "type 10)"},
        {"exec sleep 30", "JuceWebBrowser::getContent: the web view helper did not answer within 5 s"},
        {nullptr, "JuceWebBrowser::getContent: cannot start "},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto program = fDir / ("helper" + std::to_string(n++));
        if (c.script != nullptr) {
            std::ofstream(program) << "#!/bin/sh\nexec >&3\n" << c.script << "\n";
            chmod(program.c_str(), 0700);
        }
        JuceWebBrowser browser(nullptr, program.string());
        try {
            browser.getContent();
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.error).size()), c.error);
        }
        EXPECT_FALSE(browser.hasPlug());
    }
}

// A receiver that deletes the browser from its navigation callback (as a script closing its own page does): the
// browser touches nothing of itself afterwards, whether the message loop served the request or getContent did.
TEST_F(WebBrowser, AReceiverMayDeleteTheBrowserFromItsNavigationCallback)
{
    // A navigation request for "x" (id 1), then silence.
    const auto program = fDir / "navigating";
    std::ofstream(program) << "#!/bin/sh\nexec >&3\nprintf '\\006\\000\\000\\000\\013\\001\\000\\000\\000x'\n"
                              "exec sleep 30\n";
    chmod(program.c_str(), 0700);

    class cDeletingEvents : public PlugWrap::iWebBrowserEvents
    {
    public:
        bool locationChangeRequest(const std::string& url, bool) override
        {
            fUrl = url;
            fBrowser.reset();
            return true;
        }
        std::unique_ptr<JuceWebBrowser> fBrowser;
        std::string fUrl;
    };
    for (const bool duringGetContent : {false, true}) {
        SCOPED_TRACE(duringGetContent ? "during getContent" : "served by the message loop");
        cDeletingEvents events;
        events.fBrowser = std::make_unique<JuceWebBrowser>(&events, program.string());
        if (duringGetContent) {
            try {
                events.fBrowser->getContent();
                ADD_FAILURE() << "getContent answered from a deleted browser";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "JuceWebBrowser::getContent: the browser was deleted while it waited");
            }
        } else {
            pumpLong([&] { return events.fBrowser == nullptr; }, std::chrono::seconds(10));
        }
        EXPECT_EQ(events.fBrowser, nullptr);
        EXPECT_EQ(events.fUrl, "x");
    }
}

} // namespace
