// The application object over a fake core: its own command line goes first into the queue, the flags come from
// the stored arguments ("runinbackground" as a whole argument keeps the window hidden, "userDir=" with "\ "
// names a folder with a blank, a document path names no key), and the close button quits and leaves the window's
// saves in the device-state file; a window manager's close that a paint's round trip left in Xlib's queue quits too.
// A helper copy makes no window.

#include "dravel/DravelInstance/CommandLines.h"
#include "dravel/DravelStandalone/Application/cDravelStandalone.h"
#include "dravel/DravelStandalone/StartupSteps.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/DravelStandalone/Application/gui/DisplayConnection.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/JuceAsApplication.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/instance/InstanceGlobals.h"
#include "tests/support/plugwrap/FakeEditorCore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The window manager's atoms come first, before JUCE starts and looks for them.
class Application : public testing::Test, protected cWindowManagerAtoms
{
protected:
    Application()
    {
        // The window paints by software here.
        fGlobals->saveTextResource("user", "Settings/no_opengl.txt", false, "tests", false);
        fGlobals->saveTextResource("app", "BusesLayoutStandalone.lua", false,
                                   "return { { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } } }", false);
        setPlugFactory([](PlugWrap::iHost*) { return new DravelTest::cFakePlug(); });
        gCommandLines.clear();
    }
    ~Application() override { setPlugFactory({}); }

    DravelTest::cTempDir fDir;
    DravelTest::cScopedEnv fConfig{"XDG_CONFIG_HOME", fDir.str().c_str()};
    juce::ScopedJuceInitialiser_GUI fJuce;
    std::shared_ptr<DravelTest::cInstanceGlobals> fGlobals = std::make_shared<DravelTest::cInstanceGlobals>();
    DravelTest::cGlobalsRegistration fRegistration{fGlobals};
};

TEST_F(Application, OwnCommandLineFirstAndRunInBackgroundNeverShown)
{
    // The process's flags are fixed at their first question: asked here, before any case stores its arguments.
    ASSERT_FALSE(DravelStandalone::isHelperProcess());
    const std::string folder = fDir.str() + "/a b";
    std::filesystem::create_directory(folder);
    const struct
    {
        std::vector<std::string> args;
        bool shown;
        std::string userFolder; // the "user" override afterwards; empty for none
    } cases[] = {
        {{}, true, ""},
        {{"--open", "x"}, true, ""},
        {{"runinbackground"}, false, ""},
        {{"appMode=Other", "runinbackground"}, false, ""},
        {{"runinbackgroundx"}, true, ""},
        {{"/tmp/runinbackground"}, true, ""},
        {{"userDir=" + fDir.str() + "/a\\ b/_!QIM!_"}, true, folder + "/"},
        {{"/home/u/x userDir=" + folder + "/_!QIM!_ runinbackground"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{"QIM Tandrel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        DravelStandalone::setCommandLineArgs(argv);
        iIOResourceInstance::clearSystemPathOverridesForTest();
        gCommandLines.clear();
        auto application = std::make_unique<cDravelStandalone>();
        // As JUCE hands it over: arguments with a blank quoted.
        application->initialise(DravelStandalone::getCommandLine());
        ASSERT_TRUE(application->getFilterWindow());
        EXPECT_EQ(application->getFilterWindow()->isVisible(), c.shown);
        EXPECT_FALSE(application->getFilterWindow()->isResizable());
        ASSERT_FALSE(gCommandLines.empty());
        EXPECT_EQ(gCommandLines.front(), DravelStandalone::getCommandLine());
        const std::string userFolder = c.userFolder.empty() ? ConvertToUTF8(getSystemPathI("user")) : c.userFolder;
        EXPECT_EQ(ConvertToUTF8(iIOResourceInstance::getSystemPath("user")), userFolder);
    }
    DravelStandalone::setCommandLineArgs({});
    iIOResourceInstance::clearSystemPathOverridesForTest();
}

// XDG folders that cannot hold the program's folders: the one alert with the reason, no window, and a quit with a
// failure status; nothing escapes initialise (JUCE calls it outside any handler).
TEST_F(Application, AStartThatCannotGoOnAlertsOnceAndQuitsWithAFailure)
{
    std::filesystem::create_directories(fDir / "state");
    std::ofstream(fDir / "state" / "Logs") << "a file where the folder should be";
    const struct
    {
        const char* variable;
        std::string value;
        std::string reason;
    } cases[] = {
        {"XDG_STATE_HOME", (fDir / "state").string(),
         "getSystemPath: path is not a directory: " + (fDir / "state" / "Logs").string()},
        {"XDG_DATA_HOME", "/proc/none", "getSystemPath: path is not a directory: /proc/none"},
    };
    // The log initializer is made once per process, so each case runs in a child.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            DravelTest::cScopedEnv folder(c.variable, c.value.c_str());
            auto presenter = std::make_shared<DravelTest::cScriptedPresenter>();
            QIM::setAlertPresenter(presenter);
            auto application = std::make_unique<cDravelStandalone>();
            try {
                application->initialise("");
            } catch (...) {
                ::_exit(10);
            }
            const std::vector<std::string> expected{QIM::getGeneralErrorMessage(false) +
                                                    " unhandledException: " + c.reason};
            if (presenter->messages != expected) {
                std::fprintf(stderr, "alerts: %s\n", testing::PrintToString(presenter->messages).c_str());
                ::_exit(11);
            }
            if (application->getFilterWindow() || !juce::MessageManager::getInstance()->hasStopMessageBeenSent())
                ::_exit(12);
            ::_exit(application->getApplicationReturnValue() == 1 ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10 thrown, 11 alerts, 12 window or no quit, 13 return value";
    }
}

// A helper copy runs its processor and editor without a window; started without a display, as the helper tool
// starts the root helper copy, it opens no connection to one. The flags are fixed at their first question, so it
// runs in a child.
TEST_F(Application, AHelperCopyMakesNoWindowAndNoDisplayConnection)
{
    std::filesystem::create_directories(fDir / "user");
    std::filesystem::create_directories(fDir / "logs");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The display (the test's virtual one) stays named: the copy must not use it.
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            ::_exit(9);
        DravelStandalone::setCommandLineArgs({"QIM Tandrel Helper", "appMode=Helper userDir=" + fDir.str() +
                                                                        "/user_!QIM!_ logsDir=" + fDir.str() +
                                                                        "/logs_!QIM!_ runinbackground"});
        if (!DravelStandalone::isHelperProcess() || displayConnectionOpened())
            ::_exit(10);
        // As main does before JUCE starts.
        DravelStandalone::forgetDisplayInHelperCopy();
        auto application = std::make_unique<cDravelStandalone>();
        application->initialise(DravelStandalone::getCommandLine());
        if (application->getFilterWindow() || !application->getHelperHost() ||
            !application->getHelperHost()->getProcessor() ||
            !application->getHelperHost()->getProcessor()->getActiveEditor())
            ::_exit(11);
        if (displayConnectionOpened())
            ::_exit(12);
        if (juce::TopLevelWindow::getNumTopLevelWindows() != 0)
            ::_exit(13);
        application.reset();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "9 no display named, 10 not a helper or a display already open, 11 window "
                                         "or no host, 12 display connection, 13 a window";
}

TEST_F(Application, CloseButtonQuitsAndTheWindowSavesIntoTheDeviceState)
{
    const juce::File file = deviceStateFile("QIM Tandrel");
    EXPECT_EQ(file.getFullPathName().toStdString(), fDir.str() + "/QIM Tandrel/Settings/QIM Tandrel.devicestate");
    {
        std::unique_ptr<juce::PropertiesFile> stale = openDeviceState("QIM Tandrel");
        stale->setValue("filterState", "stale");
    }
    auto application = std::make_unique<cDravelStandalone>();
    application->initialise("");
    StandaloneFilterWindow* window = application->getFilterWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->getName(), "QIM Audio - QIM Tandrel");
    window->setTopLeftPosition(60, 70);
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    window->closeButtonPressed();
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    application.reset();

    std::unique_ptr<juce::PropertiesFile> saved = openDeviceState("QIM Tandrel");
    EXPECT_EQ(saved->getIntValue("windowX"), 60);
    EXPECT_EQ(saved->getIntValue("windowY"), 70);
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(saved->getValue("filterState")));
    EXPECT_EQ(state.toString().substring(0, 4), "DRAV");
}

TEST_F(Application, AWindowManagersCloseHeldInXlibsQueueQuits)
{
    ASSERT_TRUE(made()) << "runs on a (virtual) display";
    auto application = std::make_unique<cDravelStandalone>();
    application->initialise("");
    StandaloneFilterWindow* window = application->getFilterWindow();
    ASSERT_TRUE(window);
    // Mapping and the first paint settle first, so that no later event drains Xlib's queue by chance.
    DravelTest::pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_TRUE(holdACloseInXlibsQueue(*window));
    auto* messages = juce::MessageManager::getInstance();
    DravelTest::pumpUntil([&] { return messages->hasStopMessageBeenSent(); }, std::chrono::seconds(2));
    EXPECT_TRUE(messages->hasStopMessageBeenSent());
}

} // namespace
