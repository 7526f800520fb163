// The window's text field and web browser through the real editor component on a virtual display: the field
// masks or shows what is typed, Escape gives the script's text back, a masked text reaches no log line; a
// browser made by a script asks the script about a local page and hands it the page's text.
// When WebKit cannot show a page here, the helper's own messages (WebKit's error) are on standard error above the
// failing line.

#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/NavigationScript.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/FakeEditorCore.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

namespace DravelTest {
namespace {

// The window as the editor's view: only the text field's changes matter here.
class cWindowView : public PlugWrap::iGUI
{
public:
    explicit cWindowView(cLuaGGUIWindow& window) : fWindow(window) {}
    void mouseMove(float, float) override {}
    void mouseDown(PlugWrap::eButton) override {}
    void mouseUp(PlugWrap::eButton) override {}
    void mouseWheelMove(float, float, bool) override {}
    bool keyEvent(PlugWrap::eKeyEventType, const std::string&) override { return false; }
    void draw(int, int, int, int, std::vector<PlugWrap::cPixelDataRect>&, float, bool&) override {}
    void filesDropped(const std::vector<std::wstring>&) override {}
    void textEditorTextChanged(const std::wstring& text, bool editingFinished) override
    {
        fWindow.textEditorTextChanged(text, editingFinished);
    }
    void sizeChangeRealized(int, int) override {}
    void setOpenGLEnabled(bool) override {}

private:
    cLuaGGUIWindow& fWindow;
};

void pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < guard)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

class cWindowControls : public cWindowTest
{
protected:
    cWindowControls()
    {
        save("app", "GUIBoot.lua", std::string(kNavigationScript) + "answer = true");
        fWindow = makeWindow();
        fPlug.fMakeView = [this] { return new cWindowView(*fWindow); };
        fEditor = std::make_unique<JuceWrapEditorComponent>(&fFilter.filter());
        fWindow->openWindow(nullptr, fEditor.get());
    }
    ~cWindowControls() override
    {
        fWindow->closeWindow();
        fEditor.reset();
        fWindow.reset();
    }

    juce::TextEditor& field() { return *fEditor->getPopupTextEditor()->getTextEditor(); }
    void press(int key)
    {
        field().keyPressed(juce::KeyPress(key));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }

    juce::ScopedJuceInitialiser_GUI fJuce;
    cFakeEditorFilter fFilter{fGlobals};
    cFakePlug& fPlug = fFilter.plug();
    std::unique_ptr<cTestWindow> fWindow;
    std::unique_ptr<JuceWrapEditorComponent> fEditor;
};

TEST_F(cWindowControls, TheFieldMasksOnlyWithAPasswordAndEscapeGivesTheScriptsTextBack)
{
    fStore->setMonitor(true, nullptr);
    QIM::verboseTracing(true, false);
    cTraceCapture capture;
    fWindow->run("cpp:proc('createTextEditor', 10, 10, 50, 12, 'given', false, 0, '*')");
    EXPECT_EQ(field().getPasswordCharacter(), static_cast<juce::juce_wchar>('*'));
    field().insertTextAtCaret("typed-secret");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(text("TextEditorText"), "typed-secret");
    EXPECT_EQ(number("TextEditorIsEditing"), 1.0f);
    press(juce::KeyPress::escapeKey);
    EXPECT_EQ(text("TextEditorText"), "given");
    EXPECT_EQ(number("TextEditorIsEditing"), 0.0f);
    fWindow->idle();
    QIM::verboseTracing(false, false);
    fStore->setMonitor(false, nullptr);
    EXPECT_THAT(capture.linesContaining("typed-secret"), ::testing::IsEmpty());
    EXPECT_THAT(capture.linesContaining("given"), ::testing::IsEmpty());
    EXPECT_THAT(capture.linesContaining("TextEditorText = (value hidden)"), ::testing::Not(::testing::IsEmpty()));

    fWindow->run("cpp:proc('createTextEditor', 10, 10, 50, 12, 'plain', false, 0, '')");
    EXPECT_EQ(field().getPasswordCharacter(), 0);
    field().insertTextAtCaret("shown");
    press(juce::KeyPress::returnKey);
    EXPECT_EQ(text("TextEditorText"), "shown");
    EXPECT_EQ(number("TextEditorIsEditing"), 0.0f);
}

TEST_F(cWindowControls, AScriptsBrowserGetsThePageTextInItsThirdCall)
{
    cTempDir dir;
    const auto path = dir / "page.html";
    std::ofstream(path) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>the page</body></html>";
    const std::string url = "file://" + path.string();
    // The helper's view is embedded into a window on the display.
    fEditor->addToDesktop(0);
    fEditor->setVisible(true);
    EXPECT_EQ(fWindow->run("return cpp:proc('createWebBrowser', 0, 0, 200, 100, 'onNav')"), "0");
    fWindow->run("cpp:proc('goToURL', 0, '" + url + "')");
    pumpUntil([&] { return fWindow->run("return #calls") == "3"; }, 60000);
    EXPECT_EQ(navigationCalls(fWindow->getLua()->getLuaState()),
              (std::vector<std::string>{url + " false", url + " true", url + " true the page"}))
        << "WebKit did not load the page; see its messages above";
    EXPECT_EQ(fWindow->run("return cpp:proc('getWebBrowserContent', 0)"), "the page");
}

} // namespace
} // namespace DravelTest
