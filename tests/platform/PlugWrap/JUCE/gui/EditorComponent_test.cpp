// The editor of a processor wrapper over a fake core and view: the processor's editor creation and teardown,
// repaint rectangles, sizing (also for a core without a width yet, and for the host's scale factor), mouse, wheel,
// keys, drops and cursors as the view sees them, the pop-up text editor's round trip, and the pixels the software
// presentation puts on screen (component snapshots against images built by hand).

#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/common/LogUtils.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/FakeEditorCore.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cFakePlug;
using tLines = std::vector<std::string>;

juce::MouseEvent mouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now,
                            1, false);
}

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys kRight(juce::ModifierKeys::rightButtonModifier);

// One colour over a rectangle of back-buffer pixels, rows rowBytes apart; the padding of wider rows is junk that
// must never reach the screen.
struct cPixels
{
    cPixels(int x, int y, int w, int h, uint32_t argb, int rowPixels = 0)
    {
        const int stride = rowPixels > 0 ? rowPixels : w;
        words.assign(static_cast<size_t>(stride * h), 0xEE00EE00u);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                words[static_cast<size_t>(row * stride + col)] = argb;
        rect.fX = x;
        rect.fY = y;
        rect.fWidth = w;
        rect.fHeight = h;
        rect.fRowBytes = stride * 4;
        rect.fPixels = reinterpret_cast<const uint8_t*>(words.data());
    }
    std::vector<uint32_t> words;
    PlugWrap::cPixelDataRect rect;
};

uint32_t argbAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

class EditorComponent : public testing::Test
{
protected:
    std::unique_ptr<JuceWrapEditorComponent> makeEditor()
    {
        auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
        fPlug.fLog.clear();
        return editor;
    }

    juce::ScopedJuceInitialiser_GUI fJuce;
    DravelTest::cFakeEditorFilter fHost;
    cFakePlug& fPlug = fHost.plug();
};

TEST(EditorRepaint, GUIUnitsBecomeEditorPixels)
{
    struct cCase
    {
        int x, y, w, h;
        float ratio;
        std::optional<juce::Rectangle<int>> expected;
    };
    const cCase cases[] = {
        {10, 10, 4, 4, 1.5f, juce::Rectangle<int>(14, 14, 8, 8)},
        {10, 10, 4, 4, 2.0f, juce::Rectangle<int>(20, 20, 8, 8)},
        // cut at the right edge (300 x 150 editor pixels)
        {190, 0, 20, 10, 1.5f, juce::Rectangle<int>(284, 0, 16, 17)},
        // a negative origin becomes 0 and keeps its size
        {0, 0, 4, 4, 1.5f, juce::Rectangle<int>(0, 0, 8, 8)},
        // ratio 1 passes the rectangle on as it is
        {-5, 3, 400, 10, 1.0f, juce::Rectangle<int>(-5, 3, 400, 10)},
        // wholly to the right of the editor: nothing to repaint
        {250, 0, 10, 10, 2.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        const int editorW = static_cast<int>(200 * c.ratio);
        const int editorH = static_cast<int>(100 * c.ratio);
        EXPECT_EQ(PlugWrap::guiToEditorPixels(c.x, c.y, c.w, c.h, c.ratio, editorW, editorH), c.expected)
            << c.x << "," << c.y << " at " << c.ratio;
    }
}

TEST(EditorRepaint, ClipsBecomeTheGUIAreaToDraw)
{
    EXPECT_EQ(PlugWrap::editorPixelsToGUI({14, 14, 8, 8}, 1.5f, 200, 100), juce::Rectangle<int>(8, 8, 8, 8));
    EXPECT_EQ(PlugWrap::editorPixelsToGUI({10, 10, 6, 6}, 0.5f, 200, 100), juce::Rectangle<int>(20, 20, 12, 12));
    EXPECT_EQ(PlugWrap::editorPixelsToGUI({0, 0, 300, 150}, 1.5f, 200, 100), juce::Rectangle<int>(0, 0, 200, 100));
}

TEST_F(EditorComponent, ConstructionMakesTheViewPrimesThePopupAndTurnsOpenGLOff)
{
    fPlug.fZoom = 1.5f;
    auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
    EXPECT_EQ(fPlug.fLog, (tLines{"createEditor", "size 200 100", "text  editing", "opengl off"}));
    EXPECT_EQ(fPlug.fHost, editor.get());
    EXPECT_EQ(editor->getWidth(), 300);
    EXPECT_EQ(editor->getHeight(), 150);
    EXPECT_FLOAT_EQ(editor->getZoomRatio(), 1.5f);
    ASSERT_NE(editor->getPopupTextEditor(), nullptr);
    EXPECT_FALSE(editor->getPopupTextEditor()->getTextEditor()->isVisible());
    fPlug.fLog.clear();
    editor.reset();
    // The primed edit is still open: the view hears it finish just before it goes.
    EXPECT_EQ(fPlug.fLog, (tLines{"text  finished", "deleted"}));
}

TEST_F(EditorComponent, TheProcessorOffersAnEditorOnlyWhenItsCoreHasOne)
{
    JuceWrapFilter& filter = fHost.filter();
    fPlug.fHasEditor = false;
    EXPECT_FALSE(filter.hasEditor());
    EXPECT_EQ(filter.createEditorIfNeeded(), nullptr);
    EXPECT_EQ(filter.getActiveEditor(), nullptr);
    EXPECT_TRUE(fPlug.fLog.empty()) << fPlug.fLog.front();

    fPlug.fHasEditor = true;
    EXPECT_TRUE(filter.hasEditor());
    EXPECT_THROW(JuceWrapEditorComponent(nullptr), std::invalid_argument);
}

// As the standalone window does it: the processor makes its editor, which shows the core's view; on close the
// processor is told, the editor goes (the view last) and then the processor with its proxy and core.
TEST_F(EditorComponent, TheProcessorsEditorShowsTheCoresViewAndGoesFirst)
{
    JuceWrapFilter& filter = fHost.filter();
    fPlug.fZoom = 2.0f;
    juce::AudioProcessorEditor* made = filter.createEditorIfNeeded();
    auto* editor = dynamic_cast<JuceWrapEditorComponent*>(made);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getAudioProcessor(), &filter);
    EXPECT_EQ(filter.getActiveEditor(), made);
    EXPECT_EQ(filter.createEditorIfNeeded(), made);
    EXPECT_EQ(fPlug.fHost, editor);
    EXPECT_EQ(fPlug.fLog, (tLines{"createEditor", "size 200 100", "text  editing", "opengl off"}));
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));

    fPlug.fLog.clear();
    editor->mouseMove(mouseAt(*editor, 10, 20, {}));
    const cPixels red(0, 0, 4, 4, 0xFFFF0000u);
    fPlug.fLastView->fRects = {red.rect};
    const juce::Image shot = editor->createComponentSnapshot({0, 0, 8, 8}, false, 1.0f);
    // The clip of 8 editor pixels is 4 GUI units, widened by the non-whole ratio 1/2 and cut at the origin.
    EXPECT_EQ(fPlug.fLog, (tLines{"move 5 10", "draw 0 0 6 6"}));
    EXPECT_EQ(argbAt(shot, 3, 3), 0xFFFF0000u);

    filter.editorBeingDeleted(made);
    EXPECT_EQ(filter.getActiveEditor(), nullptr);
    fPlug.fLog.clear();
    delete made;
    EXPECT_EQ(fPlug.fLog, (tLines{"text  finished", "deleted"}));
    // The proxy forgot the view the editor deleted: releasing it now touches nothing freed (the sanitizer's check).
    fHost.reset();
}

// The host's scale factor, given through the processor editor's interface, resizes the editor by the zoom (no
// transform) and is kept for later size changes.
TEST_F(EditorComponent, TheHostScaleFactorZoomsTheEditorWithoutATransform)
{
    fPlug.fZoom = 1.5f;
    auto editor = makeEditor();
    juce::AudioProcessorEditor& asHostSees = *editor;
    asHostSees.setScaleFactor(2.0f);
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 600, 300));
    EXPECT_FLOAT_EQ(editor->getZoomRatio(), 3.0f);
    EXPECT_TRUE(editor->getTransform().isIdentity());

    fPlug.fWidth = 100;
    editor->mouseMove(mouseAt(*editor, 3, 3, {}));
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 300, 300));
}

TEST_F(EditorComponent, ACoreWithoutWidthKeepsRatioOneAndNoSizeUntilItHasOne)
{
    fPlug.fWidth = 0;
    auto editor = makeEditor();
    EXPECT_EQ(editor->getWidth(), 0);
    EXPECT_EQ(editor->getHeight(), 0);
    EXPECT_FLOAT_EQ(editor->getZoomRatio(), 1.0f);
    editor->mouseMove(mouseAt(*editor, 5, 6, {}));
    EXPECT_EQ(fPlug.fLog, (tLines{"move 5 6"}));

    fPlug.fWidth = 200;
    fPlug.fZoom = 2.0f;
    fPlug.fLog.clear();
    editor->mouseMove(mouseAt(*editor, 5, 6, {}));
    EXPECT_EQ(fPlug.fLog, (tLines{"size 200 100"}));
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 200);
    EXPECT_FLOAT_EQ(editor->getZoomRatio(), 2.0f);
}

TEST_F(EditorComponent, MouseButtonsReachTheViewPaired)
{
    auto editor = makeEditor();
    // two downs of the left button without an up between them
    editor->mouseDown(mouseAt(*editor, 10, 10, kLeft));
    editor->mouseDown(mouseAt(*editor, 10, 10, kLeft));
    EXPECT_EQ(fPlug.fLog, (tLines{"move 10 10", "down 0", "up 0", "down 0"}));

    // an up of a button the editor never saw go down
    fPlug.fLog.clear();
    editor->mouseUp(mouseAt(*editor, 10, 10, kRight));
    EXPECT_EQ(fPlug.fLog, (tLines{"down 1", "up 1"}));

    // left is still down: a drag out lifts it for the view but keeps the editor's record
    fPlug.fLog.clear();
    editor->performExternalDragDropOfFiles({L"/tmp/a.wav"}, false, [] {});
    editor->mouseUp(mouseAt(*editor, 10, 10, kLeft));
    EXPECT_EQ(fPlug.fLog, (tLines{"up 0", "up 0"}));
}

TEST_F(EditorComponent, PointerPositionsAreSentOnceInGUIUnits)
{
    fPlug.fZoom = 2.0f;
    auto editor = makeEditor();
    editor->mouseMove(mouseAt(*editor, 30, 40, {}));
    editor->mouseDrag(mouseAt(*editor, 30, 40, kLeft));
    editor->mouseMove(mouseAt(*editor, 31, 40, {}));
    EXPECT_EQ(fPlug.fLog, (tLines{"move 15 20", "move 15.5 20"}));

    fPlug.fLog.clear();
    editor->filesDropped(juce::StringArray{juce::String::fromUTF8("/tmp/\xC3\xA4.wav"), "/b"}, 60, 80);
    EXPECT_EQ(fPlug.fLog, (tLines{"move 30 40", "drop /tmp/\xC3\xA4.wav /b"}));

    editor->setTopLeftPosition(7, 9);
    const auto screen = editor->getScreenPosFromLocalPos(10, 4);
    EXPECT_FLOAT_EQ(screen.first, 27.0f);
    EXPECT_FLOAT_EQ(screen.second, 17.0f);
}

TEST_F(EditorComponent, WheelStepsAreScaledBy256Over90AgainstTheirDirection)
{
    auto editor = makeEditor();
    for (bool reversed : {false, true}) {
        fPlug.fLog.clear();
        juce::MouseWheelDetails wheel{};
        wheel.deltaX = 0.0f;
        wheel.deltaY = 0.1f;
        wheel.isReversed = reversed;
        editor->mouseWheelMove(mouseAt(*editor, 1, 1, {}), wheel);
        ASSERT_FALSE(fPlug.fLog.empty());
        float dx = 1, dy = 0, r = -1;
        ASSERT_EQ(std::sscanf(fPlug.fLog.back().c_str(), "wheel %f %f %f", &dx, &dy, &r), 3);
        EXPECT_EQ(dx, 0.0f);
        EXPECT_EQ(dy, reversed ? 0.28444445f : -0.28444445f);
        EXPECT_EQ(r, reversed ? 1.0f : 0.0f);
    }
}

TEST_F(EditorComponent, AHeldKeyGoesDownRepeatsAndComesUpOnce)
{
    auto editor = makeEditor();
    const juce::KeyPress a('a', juce::ModifierKeys(), 'a');
    EXPECT_TRUE(editor->keyPressed(a));
    EXPECT_TRUE(editor->keyPressed(a));
    EXPECT_TRUE(editor->keyPressed(a));
    EXPECT_FALSE(editor->keyStateChanged(true));
    EXPECT_TRUE(editor->keyStateChanged(false));
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    editor->keyPressed(juce::KeyPress(juce::KeyPress::F5Key));
    EXPECT_EQ(fPlug.fLog, (tLines{"key 0 a", "key 2 a", "key 2 a", "key 1 a", "key 0 Key_Return", "key 0 F5"}));

    DravelTest::cTraceCapture capture;
    QIM::infoTracing(true);
    editor->keyStateChanged(false);
    editor->keyStateChanged(false);
    fPlug.fLog.clear();
    EXPECT_FALSE(editor->keyStateChanged(false));
    QIM::infoTracing(false);
    EXPECT_TRUE(fPlug.fLog.empty());
    EXPECT_EQ(capture.linesContaining("Inconsistent keyStateChanged (up without a matching down)").size(), 1u);
}

TEST_F(EditorComponent, CursorsByNameAndAMisspeltNameChangesNothing)
{
    auto editor = makeEditor();
    editor->setMouseCursorType("PointingHandCursor");
    EXPECT_TRUE(editor->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    editor->setMouseCursorType("BottomRightCornerResizeCursor");
    EXPECT_TRUE(editor->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor));

    DravelTest::cTraceCapture capture;
    editor->setMouseCursorType("pointingHandCursor");
    EXPECT_TRUE(editor->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor));
    EXPECT_EQ(
        capture.linesContaining("[ERROR] setMouseCursorStyle: unrecognized cursor type pointingHandCursor").size(), 1u);
}

TEST_F(EditorComponent, TheTextEditorShowsTheCutTextAndEscapeGivesTheWholeTextBack)
{
    auto editor = makeEditor();
    editor->createTextEditor(10, 10, 50, 12, L"abcdef", false, 3, 0, false, false);
    EXPECT_EQ(fPlug.fLog, (tLines{"text abc editing"}));
    auto* field = editor->getPopupTextEditor()->getTextEditor();
    EXPECT_EQ(field->getText(), "abc");
    EXPECT_TRUE(field->isVisible());
    field->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(fPlug.fLog, (tLines{"text abc editing", "text abcdef finished"}));
}

TEST_F(EditorComponent, ARejectedPasswordIsNotTraced)
{
    auto editor = makeEditor();
    DravelTest::cTraceCapture capture;
    QIM::verboseTracing(true, false);
    editor->createTextEditor(10, 10, 50, 12, L"hunter2", false, 0, L'*', false, false);
    editor->getPopupTextEditor()->getTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    editor->createTextEditor(10, 10, 50, 12, L"plain", false, 0, 0, false, false);
    editor->getPopupTextEditor()->getTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    QIM::verboseTracing(false, false);

    EXPECT_TRUE(capture.linesContaining("hunter2").empty()) << capture.linesContaining("hunter2").front();
    EXPECT_EQ(capture.linesContaining("JuceWrapEditorComponent::textEditRejected").size(), 2u);
    EXPECT_EQ(capture.linesContaining("JuceWrapEditorComponent::textEditRejected plain").size(), 1u);
    // The view still gets its own text back.
    EXPECT_EQ(fPlug.fLog[1], "text hunter2 finished");
}

TEST_F(EditorComponent, TheBrowserIsPlacedInEditorPixelsOnTop)
{
    fPlug.fZoom = 1.5f;
    auto editor = makeEditor();
    std::unique_ptr<PlugWrap::iWebBrowser> browser(editor->createWebBrowser(10, 10, 100, 50, nullptr));
    auto* component = dynamic_cast<JuceWebBrowser*>(browser.get());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->getBounds(), juce::Rectangle<int>(15, 15, 150, 75));
    EXPECT_TRUE(component->isVisible());
    // Only the pop-up's text editor, always on top, may be in front of it.
    for (int i = editor->getIndexOfChildComponent(component) + 1; i < editor->getNumChildComponents(); ++i)
        EXPECT_TRUE(editor->getChildComponent(i)->isAlwaysOnTop());
    browser.reset();
    EXPECT_EQ(editor->getIndexOfChildComponent(component), -1);
}

TEST(SetPixelData, CopiesRowsByTheirStrideAndClipsToTheImage)
{
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    const cPixels inside(2, 3, 3, 2, 0xFF102030u, 5);
    setPixelData(image, 2, 3, 3, 2, inside.rect.fPixels, inside.rect.fRowBytes);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(argbAt(image, x, y), in ? 0xFF102030u : 0u) << x << "," << y;
        }
    // Reaching past the right and bottom edges: only the part inside is written.
    const cPixels across(6, 7, 4, 3, 0xFF405060u);
    setPixelData(image, 6, 7, 4, 3, across.rect.fPixels, across.rect.fRowBytes);
    EXPECT_EQ(argbAt(image, 6, 7), 0xFF405060u);
    EXPECT_EQ(argbAt(image, 7, 7), 0xFF405060u);
    EXPECT_EQ(argbAt(image, 5, 7), 0u);
}

// The editor's picture over a view that hands out known rectangles equals the image built by hand.
TEST_F(EditorComponent, TheSnapshotShowsExactlyTheViewsRectangles)
{
    auto editor = makeEditor();
    const cPixels red(10, 20, 30, 15, 0xFFFF0000u);
    const cPixels green(100, 50, 40, 30, 0xFF00FF00u, 64); // rows wider than the rectangle
    fPlug.fLastView->fRects = {red.rect, green.rect};
    const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds(), false, 1.0f);
    EXPECT_EQ(fPlug.fLog, (tLines{"draw 0 0 200 100"}));
    ASSERT_EQ(shot.getWidth(), 200);
    ASSERT_EQ(shot.getHeight(), 100);

    juce::Image expected(juce::Image::ARGB, 200, 100, true);
    expected.clear({10, 20, 30, 15}, juce::Colour(0xFFFF0000u));
    expected.clear({100, 50, 40, 30}, juce::Colour(0xFF00FF00u));
    int wrong = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (argbAt(shot, x, y) != argbAt(expected, x, y) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << argbAt(shot, x, y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(EditorComponent, DoubleResolutionPixelsAreDrawnAtHalfTheZoom)
{
    fPlug.fZoom = 1.5f;
    auto editor = makeEditor();
    const cPixels blue(40, 40, 80, 40, 0xFF0000FFu);
    fPlug.fLastView->fRects = {blue.rect};
    fPlug.fLastView->fDoubleResolution = true;
    const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds(), false, 1.0f);
    ASSERT_NE(editor->getBackBuffer(), nullptr);
    EXPECT_EQ(editor->getBackBufferScale(), 2);
    EXPECT_EQ(editor->getBackBuffer()->getWidth(), 400);
    EXPECT_EQ(editor->getBackBuffer()->getHeight(), 201);
    // (40, 40, 80, 40) back-buffer pixels at 0.75 editor pixels each: (30, 30, 60, 30).
    EXPECT_EQ(argbAt(shot, 31, 31), 0xFF0000FFu);
    EXPECT_EQ(argbAt(shot, 88, 58), 0xFF0000FFu);
    EXPECT_EQ(argbAt(shot, 28, 28), 0u);
    EXPECT_EQ(argbAt(shot, 92, 45), 0u);
    EXPECT_EQ(argbAt(shot, 60, 62), 0u);
}

} // namespace
