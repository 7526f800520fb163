// Construction of the window: the values it publishes (fresh and on a store that outlived an earlier window),
// the switches it decides, its boot scripts and the guards around them.

#include "dravel/DravelGUI/ColorSpace.h"
#include "platform/PlugWrap/JUCE/PopupTextEditorMode.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace DravelTest {
namespace {

// One expected value of the store. Which of number and text applies depends on type; float rows
// carry a null text, so text may be read only for type 1.
struct cValue
{
    const char* name;
    int type; // 0 float, 1 string
    float number;
    const char* text;
};

// Every value the window publishes, in creation order, with its default on a fresh store (no settings files, no
// retina display, verbose tracing off). The measurement arrays are checked apart.
const std::vector<cValue> kGolden = {
    {"URLMessage", 1, 0, ""},
    {"DravelCallbackContext", 1, 0, ""},
    {"DravelRetina", 0, 0, nullptr},
    {"DravelRetinaOverride", 0, -1, nullptr},
    {"DravelDrawPerf", 0, 0, nullptr},
    {"UseStandardRGBColorSpace", 0, 1, nullptr},
    {"SharedPresetsList", 1, 0, ""},
    {"DragDropActive", 0, 0, nullptr},
    {"DravelZoom", 0, 1, nullptr},
    {"MouseX", 0, 0, nullptr},
    {"MouseY", 0, 0, nullptr},
    {"MouseDown", 0, 0, nullptr},
    {"RMouseDown", 0, 0, nullptr},
    {"MMouseDown", 0, 0, nullptr},
    {"MousePosChange", 0, 0, nullptr},
    {"MouseWheelX", 0, 0, nullptr},
    {"MouseWheelY", 0, 0, nullptr},
    {"MouseWheelReverse", 0, 1, nullptr},
    {"ShiftKeyDown", 0, 0, nullptr},
    {"ControlKeyDown", 0, 0, nullptr},
    {"AltKeyDown", 0, 0, nullptr},
    {"CmdWinKeyDown", 0, 0, nullptr},
    {"GuiWindowIsOpen", 0, 0, nullptr},
    {"KeyEventData", 1, 0, ""},
    {"EscapeKeyDown", 0, 0, nullptr},
    {"UpKeyDown", 0, 0, nullptr},
    {"DownKeyDown", 0, 0, nullptr},
    {"LeftKeyDown", 0, 0, nullptr},
    {"RightKeyDown", 0, 0, nullptr},
    {"DravelIdleFps", 0, 0, nullptr},
    {"DravelDrawFps", 0, 0, nullptr},
    {"verboseTrace", 0, 0, nullptr},
    {"DebugRenderArea", 0, 0, nullptr},
    {"DrawBackground", 0, 1, nullptr},
    {"NumDrawingPasses", 0, 20, nullptr},
    {"ForceDoOneLuaPass", 0, 0, nullptr},
    {"UseAsyncDrawer", 0, 0, nullptr},
    {"OpenGLEnabledForWindow", 0, 0, nullptr},
    {"ForceOsClipRect", 0, 1, nullptr},
    {"ResourceCacheMaxUsage", 0, 0.2f, nullptr},
    {"ResourceCacheUsage", 0, 0, nullptr},
    {"BigDebug_Enable", 0, 0, nullptr},
    {"BigDebug_MinWidth", 0, 1400, nullptr},
    {"BigDebug_MinHeight", 0, 800, nullptr},
    {"BigDebug_ExtraWidth", 0, 400, nullptr},
    {"BigDebug_ExtraHeight", 0, 200, nullptr},
    {"MainBackground", 1, 0, "gen_back.tga"},
    {"IdleTimerTick", 0, 0, nullptr},
    {"TextEditorText", 1, 0, ""},
    {"TextEditorIsEditing", 0, 0, nullptr},
    {"FlushIdleObserverEnable", 0, 1, nullptr},
    {"MeasurePerformance", 0, 0, nullptr},
    {"TimeStamp", 0, 0, nullptr},
    {"OfflineTimeStamp", 0, 0, nullptr},
    {"SampleRate", 0, 44100, nullptr},
    {"HostTempo", 0, 120, nullptr},
    {"HostPosition", 0, 0, nullptr},
    {"HostIsPlaying", 0, 0, nullptr},
    {"HostIsDriving", 0, 1, nullptr},
    {"RecordingMidi", 0, 0, nullptr},
    {"RecordedMidiText", 1, 0, ""},
    {"HostTimeSignRatio", 0, 1, nullptr},
    {"RecordedMidiEvents", 1, 0, ""},
    {"RecordedMidiBeatLength", 0, 1, nullptr},
    {"RecordedMidiPosition", 0, 0, nullptr},
    {"RecordedMidiTrimBegSecs", 0, -1, nullptr},
    {"RecordedMidiTrimEnd", 0, 1, nullptr},
    {"RecordingMidiStopOnRewind", 0, 1, nullptr},
    {"RecordingMidiStopOnHostStop", 0, 0, nullptr},
    {"CommandLine", 1, 0, ""},
    {"TotalBytesDownloaded", 0, 0, nullptr},
    {"CurrentDownloadSpeed", 0, 0, nullptr},
    {"DownloadResource_ItemProgress", 0, 0, nullptr},
    {"DefaultFont", 1, 0, "gen_font9"},
    {"PlugWidth", 0, 0, nullptr},
    {"PlugHeight", 0, 0, nullptr},
};

// Each of these arrays spreads over several store values: Size, SizeMax and AudioToGui after a
// dot, and numbered elements after an underscore.
const char* const kArrays[] = {"MeasuredDrawTimeHistory", "MeasuredMouseTimeHistory", "MeasuredProcessTimeHistory"};

using cWindowConstruction = cWindowTest;

TEST_F(cWindowConstruction, FreshStoreGetsEveryValueInOrderWithItsTypeAndDefault)
{
    // The published verboseTrace value depends on this switch, so it is set before the window is
    // made to match the 0 in the table.
    QIM::verboseTracing(false, false);
    // A boot script must exist, even one that does nothing, or the window would raise the
    // missing-GUIBoot alert and the check for no messages would fail.
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    EXPECT_TRUE(fPresenter->messages.empty());
    EXPECT_TRUE(window->isLuaReady());
    // nameToId gives -1 for an unknown name, so -1 is also a start below every valid id. Ids must
    // then rise strictly from row to row, which makes the order of the table part of the test.
    int previousId = -1;
    for (const cValue& value : kGolden) {
        SCOPED_TRACE(value.name);
        const int id = fStore->nameToId(value.name);
        ASSERT_NE(id, -1);
        EXPECT_GT(id, previousId) << "out of order";
        previousId = id;
        EXPECT_EQ(fStore->getType(id), value.type);
        if (value.type == 0)
            EXPECT_EQ(fStore->getFloat(id), value.number);
        else
            EXPECT_EQ(text(value.name), value.text);
    }
    for (const char* array : kArrays) {
        SCOPED_TRACE(array);
        const std::string name = array;
        EXPECT_EQ(number((name + ".Size").c_str()), 128.0f);
        EXPECT_EQ(number((name + ".SizeMax").c_str()), 128.0f);
        EXPECT_EQ(number((name + ".AudioToGui").c_str()), 1.0f);
        EXPECT_EQ(number((name + "_128").c_str()), 0.0f);
        // The elements end at 128, in line with Size and SizeMax; one more would not be found.
        EXPECT_EQ(fStore->nameToId((name + "_129").c_str()), -1);
    }
    // The budget of 0.2 GiB reaches the cache as bytes.
    EXPECT_EQ(fGlobals->fBudgets, std::vector<int>{static_cast<int>(0.2f * 1073741824.0)});
    EXPECT_TRUE(gUseStandardRGBColorSpace);
    EXPECT_FALSE(gPopupTextEditor_openModalWindow);
    // Without an engine there is no block factory.
    EXPECT_EQ(fInstance.blockFactoryCalls, 1);
}

TEST_F(cWindowConstruction, ExistingStoreKeepsEveryValueAndItsType)
{
    // Every value made beforehand with something other than its default; the strings as floats where a script
    // made them first.
    for (const cValue& value : kGolden) {
        // Type 0 is used for the string rows too, so the test can tell whether the window would
        // change the type of a value it finds.
        const int id = fStore->create(value.name, 0);
        // Adding 7.5 makes each value differ from its default: DravelZoom holds 8.5 instead of 1,
        // and the string rows hold 7.5.
        fStore->setFloat(id, value.number + 7.5f);
    }
    // These three are read as text during or after construction, so they get real strings and are
    // checked apart from the loop.
    setText("MainBackground", "x.tga");
    setText("DefaultFont", "other_font");
    setText("CommandLine", "plain");
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    // The first window is destroyed before the second is built, so the two never share the store
    // at the same time.
    window.reset();
    // A second window on the same store (a GUI reboot) changes nothing either.
    window = makeWindow();
    for (const cValue& value : kGolden) {
        SCOPED_TRACE(value.name);
        const std::string name = value.name;
        // The callback context is written (as text) by every push and pop.
        if (name == "MainBackground" || name == "DefaultFont" || name == "CommandLine" ||
            name == "DravelCallbackContext")
            continue;
        // Still a float for every row in the loop, including those the table lists as strings.
        EXPECT_EQ(fStore->getType(fStore->nameToId(value.name)), 0);
        EXPECT_EQ(number(value.name), value.number + 7.5f);
    }
    EXPECT_EQ(text("MainBackground"), "x.tga");
    EXPECT_EQ(text("DefaultFont"), "other_font");
    EXPECT_EQ(text("CommandLine"), "plain");
    EXPECT_TRUE(fPresenter->messages.empty());
}

TEST_F(cWindowConstruction, SettingsFilesDecideDefaultsAndTheColourSpaceFollowsTheFile)
{
    save("user", "Settings/noncorrected_colorspace.txt", "");
    save("user", "Settings/use_async_drawer.txt", "");
    save("user", "Settings/use_opt_cliprect.txt", "");
    // The stored value is deliberately set against the settings file, so that the two sources give
    // different answers and the test can see which one wins where.
    fStore->setFloat(fStore->create("UseStandardRGBColorSpace", 0), 1.0f);
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    // The existing value stays, the process flag follows the file.
    EXPECT_EQ(number("UseStandardRGBColorSpace"), 1.0f);
    EXPECT_FALSE(gUseStandardRGBColorSpace);
    // Here no value existed beforehand, so the files decide: UseAsyncDrawer starts at 1 instead of
    // 0, and ForceOsClipRect at 0 instead of 1.
    EXPECT_EQ(number("UseAsyncDrawer"), 1.0f);
    EXPECT_EQ(number("ForceOsClipRect"), 0.0f);
    window.reset();
    // The flag is global to the process and the window does not restore it, so it is put back for
    // the tests that follow.
    gUseStandardRGBColorSpace = true;
}

TEST_F(cWindowConstruction, PopupTextEditorOpensModallyOnlyByFileOrForReaperOnOsx)
{
    struct cCase
    {
        const char* platform;
        const char* host;
        bool file;
        bool modal;
    };
    // Without the file both conditions must hold: the platform is "osx" and the host description
    // contains the name with its capital letter. The lower-case row therefore stays false, while
    // the row with the file is modal on any host.
    const cCase cases[] = {
        {"osx", "Cockos Reaper 7", false, true},  {"osx", "Logic", false, false},
        {"win", "Cockos Reaper 7", false, false}, {"linux", "Reaper", false, false},
        {"linux", "test host", true, true},       {"osx", "reaper", false, false},
    };
    save("app", "GUIBoot.lua", "");
    for (const cCase& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " / " + c.host);
        setText("Platform", c.platform);
        setText("HostDescription", c.host);
        // The resource outlives a single pass of the loop, so it has to be removed again for rows
        // without it; otherwise the fifth row's file would make the sixth modal.
        if (c.file)
            save("user", "Settings/popuptexteditor_openmodelwindow.txt", "");
        else
            fGlobals->removeResource("user", "Settings/popuptexteditor_openmodelwindow.txt", false);
        // Starts from the opposite of the expected result, so the constructor has to write the
        // flag in both directions and can't pass by leaving it alone.
        gPopupTextEditor_openModalWindow = !c.modal;
        auto window = makeWindow();
        EXPECT_EQ(gPopupTextEditor_openModalWindow, c.modal);
    }
    gPopupTextEditor_openModalWindow = false;
}

TEST_F(cWindowConstruction, MissingPlatformStopsConstructionWithTheOuterAlert)
{
    // Replaces the fixture's store with a new one that has no "Platform" value, so the
    // constructor's lookup throws.
    fStore = ModelStore_createInstance(10000);
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    // Exactly one alert: the constructor catches the exception itself, and makeWindow still
    // returns a window.
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0], QIM::getGeneralErrorMessage(false) +
                                           "cLuaGGUIWindow cLuaGGUIWindow caught exception: No such model param: "
                                           "Platform");
    EXPECT_FALSE(window->getLua());
    // PlugWidth is among the last values to be made, so its absence shows that construction
    // stopped early.
    EXPECT_EQ(fStore->nameToId("PlugWidth"), -1);
    // The callback context was popped all the same.
    EXPECT_EQ(text("DravelCallbackContext"), "");
    // A window cut short answers procs, delivers nothing and is destroyed normally.
    Diluculum::LuaValueList results;
    // A proc reports the missing Lua state by throwing, while the calls after it must return
    // quietly. flush answers 0 because there is nothing to deliver.
    EXPECT_THROW(window->proc("anything", {"anything"}, results), std::runtime_error);
    EXPECT_EQ(window->flush(), 0);
    window->GUIFinish(false);
    window->setOpenGLEnabled(true);
    window->textEditorTextChanged(L"x", true);
}

TEST_F(cWindowConstruction, MissingGUIBootShowsOneAlertAndTheWindowGoesOn)
{
    auto window = makeWindow();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0], "No GUIBoot found!\nIf downloaded, make sure the zip was extracted correctly.\n"
                                       "Otherwise check your installation.");
    // Not ready means that no boot script has run to its end. The Lua state itself exists, which
    // is why the small script at the end of this test still gives "2".
    EXPECT_FALSE(window->isLuaReady());
    EXPECT_EQ(number("PlugWidth"), 0.0f);
    EXPECT_EQ(number("PlugHeight"), 0.0f);
    EXPECT_EQ(window->run("return 1 + 1"), "2");
}

TEST_F(cWindowConstruction, ThrowingGUIBootIsReportedAndConstructionCompletes)
{
    // The script sets its width and then fails, so the checks below can tell whether a
    // half-finished boot publishes its size.
    save("app", "GUIBoot.lua", "PlugWidth = 1\nerror('boot broke')\n");
    auto window = makeWindow();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    const std::string prefix = QIM::getGeneralErrorMessage(false) +
                               "cLuaGGUIWindow GUIBoot.lua init caught exception: Lua doString exception: ";
    EXPECT_EQ(fPresenter->messages[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(fPresenter->messages[0].find("boot broke"), std::string::npos);
    EXPECT_FALSE(window->isLuaReady());
    // The 1 set by the script before its error does not reach the store; the value keeps its
    // default.
    EXPECT_EQ(number("PlugWidth"), 0.0f);
    // The last value of the table exists, so construction ran on to its end after the failure.
    EXPECT_EQ(fStore->nameToId("PlugHeight") != -1, true);
}

TEST_F(cWindowConstruction, AFailingInitScriptIsNamedAndTheNextStillRunsBeforeGUIBoot)
{
    save("luasystem", "first.luaInit", "error('first broke')");
    save("luasystem", "second.luaInit", "set('InitOrder', 'second')");
    // Appends to what the second init script stored, so the final text "second boot" proves both
    // that the second ran and that it ran before GUIBoot.
    save("app", "GUIBoot.lua", "set('InitOrder', get('InitOrder') .. ' boot')");
    // Made before the window, and as a string, because the scripts only set and read the value and
    // don't create it.
    fStore->create("InitOrder", 1);
    fGlobals->fInitFiles = {{"luasystem", {"first.luaInit", "second.luaInit"}}};
    auto window = makeWindow();
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    const std::string prefix = QIM::getGeneralErrorMessage(false) +
                               "cLuaGGUIWindow init caught exception: first.luaInit  Lua doString exception: ";
    EXPECT_EQ(fPresenter->messages[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(fPresenter->messages[0].find("first broke"), std::string::npos);
    EXPECT_EQ(text("InitOrder"), "second boot");
    // A failing init script doesn't count against readiness; a failing GUIBoot.lua does, as the
    // test before this one shows.
    EXPECT_TRUE(window->isLuaReady());
}

TEST_F(cWindowConstruction, ScriptsSeeTheConstructionContextAndEveryValue)
{
    save("app", "GUIBoot.lua", R"(
        set('SeenContext', get('DravelCallbackContext'))
        set('SeenDownloadProgress', get('DownloadResource_ItemProgress'))
    )");
    // The scripts copy what they see into these values, because the context has already changed
    // back by the time makeWindow returns.
    fStore->create("SeenContext", 1);
    fStore->create("SeenDownloadProgress", 1);
    // A context that is already there stands in for a caller further out. The window adds its own
    // part behind it, giving ":outer:cLuaGGUIWindow", and must take off only that part afterwards.
    setText("DravelCallbackContext", ":outer");
    auto window = makeWindow();
    EXPECT_EQ(text("SeenContext"), ":outer:cLuaGGUIWindow");
    // The value copied is created late in the table's order, so reading it from GUIBoot shows that
    // the scripts run after it has been published.
    EXPECT_EQ(number("SeenDownloadProgress"), 0.0f);
    EXPECT_EQ(text("DravelCallbackContext"), ":outer");
}

TEST_F(cWindowConstruction, URLMessageIsTakenFromTheInitialCommandLine)
{
    // The URL stands in quotes between other arguments, so it must be cut out without the quotes
    // and without "more".
    setText("CommandLine", "--x \"com.qimaudio.tdrl://open?preset=a\" more");
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    EXPECT_EQ(text("URLMessage"), "com.qimaudio.tdrl://open?preset=a");
    // Taking the URL out only reads the command line; the stored text stays whole.
    EXPECT_EQ(text("CommandLine"), "--x \"com.qimaudio.tdrl://open?preset=a\" more");
}

TEST_F(cWindowConstruction, CacheBudgetIsClampedToWhatTheCacheTakes)
{
    struct cCase
    {
        float gibibytes;
        int bytes;
    };
    // 2.0 GiB would be 2147483648 bytes, one more than INT_MAX, so it is the first round value to
    // be clamped. Negative sizes are passed on as negative bytes and clamped only at INT_MIN, and
    // NaN, which no comparison can place in a range, gives 0.
    const cCase cases[] = {
        {0.0f, 0},
        {0.5f, 536870912},
        {1.0f, 1073741824},
        {1.99f, static_cast<int>(1.99f * 1073741824.0)},
        {2.0f, INT_MAX},
        {1000.0f, INT_MAX},
        {INFINITY, INT_MAX},
        {-1.0f, -1073741824},
        {-INFINITY, INT_MIN},
        {NAN, 0},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.gibibytes);
        EXPECT_EQ(resourceCacheBudgetBytes(c.gibibytes), c.bytes);
    }
    // A value already in the store takes the place of the 0.2 default, so the budget handed over
    // comes from 3.0 and is clamped to INT_MAX on the way.
    fStore->setFloat(fStore->create("ResourceCacheMaxUsage", 0), 3.0f);
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    EXPECT_EQ(fGlobals->fBudgets, std::vector<int>{INT_MAX});
}

TEST_F(cWindowConstruction, NoBlockFactoryLeavesAnInfoLine)
{
    save("app", "GUIBoot.lua", "");
    // Capturing has to begin before the window is made, since the line is written during
    // construction.
    cTraceCapture capture;
    auto window = makeWindow();
    EXPECT_EQ(capture.linesContaining("no block factory").size(), 1u);
}

} // namespace
} // namespace DravelTest
