// The application object over a fake core: its own command line goes first into the queue, "runinbackground"
// keeps the window hidden, and the close button quits and leaves the window's saves in the device-state file.

#include "dravel/DravelStandalone/Application/cDravelStandalone.h"
#include "dravel/DravelStandalone/CommandLines.h"
#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/JuceAsApplication.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/instance/InstanceGlobals.h"
#include "tests/support/plugwrap/FakeEditorCore.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

class Application : public testing::Test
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
    const struct
    {
        const char* commandLine;
        bool shown;
    } cases[] = {{"", true}, {"--open x", true}, {"runinbackground", false}, {"appMode=Other runinbackground", false}};
    for (const auto& c : cases) {
        gCommandLines.clear();
        auto application = std::make_unique<cDravelStandalone>();
        application->initialise(c.commandLine);
        ASSERT_TRUE(application->getFilterWindow()) << c.commandLine;
        EXPECT_EQ(application->getFilterWindow()->isVisible(), c.shown) << c.commandLine;
        EXPECT_FALSE(application->getFilterWindow()->isResizable()) << c.commandLine;
        ASSERT_FALSE(gCommandLines.empty());
        EXPECT_EQ(gCommandLines.front(), c.commandLine);
    }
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

} // namespace
