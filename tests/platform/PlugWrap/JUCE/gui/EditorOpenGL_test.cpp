// The editor's OpenGL presentation on the virtual display (Mesa's software renderer): the switch files (a setup
// that never finished, a failed setup with its alert), the traces of a failed setup, the live OpenGL objects
// released with the editor, and an OpenGL frame against the software frame of the same picture.

#include "dravel/OpenGLHelpers/GL.h"
#include "dravel/OpenGLHelpers/OpenGLObject.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/FakeEditorCore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::pumpUntil;

using tLines = std::vector<std::string>;
using namespace juce::gl;

constexpr const char* kNoOpenGL = "Settings/no_opengl.txt";
constexpr const char* kStartupFailed = "Settings/startup_failed.txt";

std::string installerUserDomain()
{
    return std::string(getDravelTandrelName()) + "/user";
}

// A gradient in a back buffer of the GUI's size, handed out by the view as one rectangle over all of it.
struct cPicture
{
    cPicture(int w, int h) : words(static_cast<size_t>(w * h))
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                words[static_cast<size_t>(y * w + x)] = 0xFF000000u | static_cast<uint32_t>(x * 255 / w) << 16 |
                                                        static_cast<uint32_t>(y * 255 / h) << 8 |
                                                        static_cast<uint32_t>((x + y) % 256);
        rect.fWidth = w;
        rect.fHeight = h;
        rect.fRowBytes = w * 4;
        rect.fPixels = reinterpret_cast<const uint8_t*>(words.data());
    }
    std::vector<uint32_t> words;
    PlugWrap::cPixelDataRect rect;
};

class EditorOpenGL : public testing::Test
{
protected:
    EditorOpenGL()
    {
        QIM::setAlertPresenter(fPresenter);
        JuceWrapEditorComponent::setOpenGLEntryPointCheck(nullptr);
    }
    ~EditorOpenGL() override
    {
        JuceWrapEditorComponent::setOpenGLEntryPointCheck(nullptr);
        QIM::setAlertPresenter(nullptr);
    }

    // An editor with OpenGL allowed, shown on the display so that its context is made.
    std::unique_ptr<JuceWrapEditorComponent> showEditor()
    {
        fGlobals.removeResource("user", kNoOpenGL, false);
        auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
        editor->addToDesktop(0);
        editor->setVisible(true);
        return editor;
    }

    std::string text(const std::string& domain, const char* path)
    {
        std::string out;
        return fGlobals.getTextResource(domain.c_str(), path, false, out, false);
    }

    juce::ScopedJuceInitialiser_GUI fJuce;
    std::shared_ptr<DravelTest::cScriptedPresenter> fPresenter = std::make_shared<DravelTest::cScriptedPresenter>();
    DravelTest::cFakeEditorFilter fHost;
    DravelTest::cFakePlug& fPlug = fHost.plug();
    DravelTest::cInstanceGlobals& fGlobals = fHost.globals();
};

TEST_F(EditorOpenGL, ASetupThatNeverFinishedTurnsOpenGLOff)
{
    fGlobals.removeResource("user", kNoOpenGL, false);
    fGlobals.saveTextResource("user", kStartupFailed, false, "newOpenGLContextCreated", false);
    cPicture picture(200, 100);
    auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
    fPlug.fLastView->fRects = {picture.rect};
    EXPECT_EQ(fPlug.fLog.back(), "opengl off");
    EXPECT_FALSE(editor->isOpenGLEnabled());
    EXPECT_EQ(text("user", kNoOpenGL), "startup_failed");
    EXPECT_FALSE(fGlobals.resourceExists("user", kStartupFailed, false));
    const juce::Image shot = editor->createComponentSnapshot({0, 0, 200, 100}, false, 1.0f);
    EXPECT_EQ(shot.getPixelAt(150, 70).getARGB(), picture.words[70 * 200 + 150]);
}

// The entry-point check fails with a count, or with something that is no std::exception at all: traced, OpenGL
// off for later editors, one alert, the setup file gone, and this editor paints by software.
TEST_F(EditorOpenGL, AFailedSetupDisablesOpenGLAndAlertsOnce)
{
    struct cCase
    {
        JuceWrapEditorComponent::tEntryPointCheck check;
        tLines traces;
    };
    const cCase cases[] = {
        {[] { return 3; }, {"glewInit failed: 3", "newOpenGLContextCreated exception: Failed to initialize GLEW"}},
        {[]() -> int { throw 42; }, {"newOpenGLContextCreated unknown exception: %s"}},
    };
    cPicture picture(200, 100);
    for (const auto& c : cases) {
        fGlobals.removeResource(installerUserDomain().c_str(), kNoOpenGL, false);
        fPresenter->messages.clear();
        JuceWrapEditorComponent::setOpenGLEntryPointCheck(c.check);
        DravelTest::cTraceCapture capture;
        auto editor = showEditor();
        fPlug.fLastView->fRects = {picture.rect};
        ASSERT_TRUE(
            pumpUntil([&] { return fGlobals.resourceExists(installerUserDomain().c_str(), kNoOpenGL, false); }));
        ASSERT_TRUE(pumpUntil([&] { return !fGlobals.resourceExists("user", kStartupFailed, false); }));
        DravelTest::pinOpenGLDrivers();
        EXPECT_EQ(text(installerUserDomain(), kNoOpenGL), "openGLAlertAndDisable");
        EXPECT_EQ(fPresenter->messages, tLines{"Failed to initialize graphics acceleration, it has been disabled."});
        EXPECT_EQ(editor->getRenderer(), nullptr);
        for (const auto& line : c.traces)
            EXPECT_EQ(capture.linesContaining(line).size(), 1u) << line;
        editor.reset();
        fPresenter->messages.clear();

        // Painting by software; the next editor starts without OpenGL.
        auto next = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
        fPlug.fLastView->fRects = {picture.rect};
        EXPECT_FALSE(next->isOpenGLEnabled());
        const juce::Image shot = next->createComponentSnapshot({0, 0, 200, 100}, false, 1.0f);
        EXPECT_EQ(shot.getPixelAt(10, 90).getARGB(), picture.words[90 * 200 + 10]);
        EXPECT_TRUE(fPresenter->messages.empty());
    }
}

// A "user" folder that takes no file (here "Settings" is a file, which stops root as well as a read-only or full
// folder stops a user): the context's setup fails on the OpenGL thread, which nothing may leave; the program ends
// with a failure status after the one alert that says why.
TEST_F(EditorOpenGL, AUserFolderThatTakesNoFileEndsTheProgramAfterOneAlert)
{
    fGlobals.removeResource("user", kNoOpenGL, false);
    fGlobals.removeResource("user", kStartupFailed, false);
    const std::filesystem::path settings = fGlobals.domainFolder("user") / "Settings";
    std::filesystem::remove_all(settings);
    std::ofstream(settings) << "a file where the folder should be";
    std::vector<int> quits;
    DravelStandalone::setQuitHook([&](int code) { quits.push_back(code); });
    cPicture picture(200, 100);
    auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
    fPlug.fLastView->fRects = {picture.rect};
    editor->addToDesktop(0);
    editor->setVisible(true);
    const bool quit = pumpUntil([&] { return !quits.empty(); });
    DravelTest::pinOpenGLDrivers();
    editor.reset();
    DravelStandalone::setQuitHook({});
    std::filesystem::remove(settings);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quits, std::vector<int>{1});
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(fPresenter->messages[0],
              QIM::getGeneralErrorMessage(false) +
                  "newOpenGLContextCreated exception: filesystem error: cannot create directories: Not a directory [" +
                  settings.string() + "]");
}

// The software frame of a first screen (OpenGL off), then the same screen through OpenGL once the context has shown
// it; afterwards every OpenGL object of the editor is released with it.
TEST_F(EditorOpenGL, AnOpenGLFrameEqualsTheSoftwareFrameAndItsObjectsGoWithTheEditor)
{
    constexpr int kW = 200, kH = 100;
    cPicture picture(kW, kH);
    juce::Image software;
    {
        auto editor = std::make_unique<JuceWrapEditorComponent>(&fHost.filter());
        fPlug.fLastView->fRects = {picture.rect};
        software = editor->createComponentSnapshot({0, 0, kW, kH}, false, 1.0f);
    }

    const int start = gOpenGLObjectCtr;
    auto editor = showEditor();
    fPlug.fLastView->fRects = {picture.rect};
    fPlug.fLog.clear();
    editor->repaint();
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderer() != nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return !fPlug.fLog.empty(); }));
    EXPECT_GT(gOpenGLObjectCtr.load(), start);

    // The editor's paint on the context's thread, into a frame buffer of the test's own of the window's size.
    std::vector<uint32_t> frame;
    std::atomic<bool> done{false};
    editor->getOpenGLContext().executeOnGLThread(
        [&](juce::OpenGLContext&) {
            DravelTest::pinOpenGLDrivers();
            DravelTest::cGLTarget target(kW, kH);
            juce::Image unused(juce::Image::ARGB, kW, kH, true);
            juce::Graphics g(unused);
            editor->paint(g);
            frame = target.read();
            done = true;
        },
        false);
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_NE(editor->getRenderer(), nullptr);
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const juce::Colour shown(frame[static_cast<size_t>(y * kW + x)]);
            const juce::Colour s = software.getPixelAt(x, y);
            worst = std::max({worst, std::abs(shown.getRed() - s.getRed()), std::abs(shown.getGreen() - s.getGreen()),
                              std::abs(shown.getBlue() - s.getBlue())});
        }
    EXPECT_LE(worst, 1);

    editor.reset();
    EXPECT_EQ(gOpenGLObjectCtr.load(), start);
}

} // namespace
