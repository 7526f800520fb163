/*
 * Joins a plug-in core's GUI view to a JUCE editor window. Geometry flows one way on size checks:
 * the core's size and zoom become an editor size in whole pixels and a ratio, which the repaint,
 * paint, pointer and pop-up code then use to convert between GUI units and editor pixels. A paint
 * lets the view draw first, then sizes the back buffer to what the view reported, then presents
 * through the OpenGL renderer if there is one and by software otherwise. Marker files carry the
 * result of a context setup from one editor to the next. Code that needs the view calls
 * validateGUI or tests fGUI for null first.
 */
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"

#include "dravel/OpenGLHelpers/OpenGLObject.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "platform/PlugWrap/JUCE/DesktopScale.h"
#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

void setPixelData(juce::Image& image, int x, int y, int width, int height, const unsigned char* pixels, int rowBytes)
{
    // The assertion stops debug builds only; in release builds the intersection below keeps the
    // copy inside the image. With x = -2 and width = 10 the area starts at 0 and is 8 wide, and
    // the source pointer skips 2 * 4 = 8 bytes to match.
    jassert(x >= 0 && y >= 0 && width >= 1 && height >= 1 && x + width <= image.getWidth() &&
            y + height <= image.getHeight());
    const auto area = juce::Rectangle<int>(x, y, width, height).getIntersection(image.getBounds());
    if (area.isEmpty())
        return;
    // Where the clipped area starts inside the source rectangle.
    pixels += static_cast<ptrdiff_t>(area.getY() - y) * rowBytes + static_cast<ptrdiff_t>(area.getX() - x) * 4;
    juce::Image::BitmapData data(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    // Bytes per row come from the image's own pixel stride, while the source is stepped at 4 bytes
    // a pixel, so the image must have 4-byte pixels too, as the ARGB back buffer does.
    const size_t rowLength = static_cast<size_t>(area.getWidth()) * static_cast<size_t>(data.pixelStride);
    for (int row = 0; row < area.getHeight(); ++row)
        std::memcpy(data.getLinePointer(row), pixels + static_cast<ptrdiff_t>(row) * rowBytes, rowLength);
}

namespace PlugWrap {

namespace {

bool isWhole(float v)
{
    return v == std::floor(v);
}

// Editor pixels from GUI units (ratio r) or back: whole ratios scale exactly, others widen by a pixel each side.
juce::Rectangle<int> scaleOutward(int x, int y, int w, int h, float r)
{
    // Whole ratios leave no fractional edges, so no margin is needed: at r = 2, x = 10 and w = 5
    // give 20 and 10.
    if (isWhole(r)) {
        const int n = static_cast<int>(r);
        return {x * n, y * n, w * n, h * n};
    }
    // The size grows by 2 because the origin moves back by 1, which leaves a pixel on the far side
    // as well. At r = 1.5, x = 3 and w = 5 cover exactly 4.5 to 12; the result starts at 4 - 1 = 3
    // and is 8 + 2 = 10 wide, so it covers 3 to 13.
    return {static_cast<int>(std::floor(x * r)) - 1, static_cast<int>(std::floor(y * r)) - 1,
            static_cast<int>(std::ceil(w * r)) + 2, static_cast<int>(std::ceil(h * r)) + 2};
}

// Raises a negative origin to 0 without shrinking the size, then cuts what reaches past the limits.
juce::Rectangle<int> cutTo(juce::Rectangle<int> r, int limitWidth, int limitHeight)
{
    int x = std::max(r.getX(), 0);
    int y = std::max(r.getY(), 0);
    int w = r.getWidth();
    int h = r.getHeight();
    // An origin past the limit makes the size negative: x = 120 with a limit of 100 gives w = -20.
    // guiToEditorPixels relies on this sign to tell that nothing is left.
    if (x + w > limitWidth)
        w = limitWidth - x;
    if (y + h > limitHeight)
        h = limitHeight - y;
    return {x, y, w, h};
}

} // namespace

std::optional<juce::Rectangle<int>> guiToEditorPixels(int x, int y, int w, int h, float zoomRatio, int editorWidth,
                                                      int editorHeight)
{
    juce::Rectangle<int> r(x, y, w, h);
    // At ratio 1 the rectangle goes through unchanged and is not cut to the editor's size.
    if (zoomRatio != 1.0f)
        r = cutTo(scaleOutward(x, y, w, h, zoomRatio), editorWidth, editorHeight);
    // Negative means wholly outside. A width or height of 0 still passes and comes back as an
    // empty rectangle.
    if (r.getWidth() < 0 || r.getHeight() < 0)
        return std::nullopt;
    return r;
}

juce::Rectangle<int> editorPixelsToGUI(juce::Rectangle<int> clip, float zoomRatio, int plugWidth, int plugHeight)
{
    // The inverse ratio goes through the same widening, so the view draws at least what the clip
    // touches. At zoom 2 the ratio is 0.5: a clip at x = 11, 5 wide, is exactly 5.5 to 8 in GUI
    // units and becomes 4 to 9.
    return cutTo(scaleOutward(clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(), 1.0f / zoomRatio), plugWidth,
                 plugHeight);
}

} // namespace PlugWrap

std::mutex JuceWrapEditorComponent::gOpenGLLock;

namespace {

// OpenGL presentation is off when this exists in "user" or in the installer product's user domain.
constexpr const char* kNoOpenGL = "Settings/no_opengl.txt";
// Exists in "user" only while a context is being set up.
constexpr const char* kStartupFailed = "Settings/startup_failed.txt";

std::string installerUserDomain()
{
    return std::string(getDravelTandrelName()) + "/user";
}

// Atomic because the setter and the context's thread, which loads it in newOpenGLContextCreated,
// can be different threads.
std::atomic<JuceWrapEditorComponent::tEntryPointCheck> gEntryPointCheck{&missingGlEntryPoints};

// Traces the exception being handled; an unknown one gets the fixed text, through "%s" as every other text.
void traceCaught(const char* knownFormat, const char* unknownText)
{
    // Rethrowing gives access to the current exception without passing it in, so this may be
    // called only from inside a catch block; with no exception in flight, a bare throw ends the
    // program. The known format needs exactly one "%s" for the message.
    try {
        throw;
    } catch (const std::exception& e) {
        QIM::trace(QIM::ERROR, knownFormat, e.what());
    } catch (...) {
        QIM::trace(QIM::ERROR, "%s", unknownText);
    }
}

// From any thread: the alert and the end of the program with a failure status, on the message thread.
void endAfterAlert(const std::string& text)
{
    // The text is captured by value because the lambda runs later, when the caller's string may
    // already be gone.
    juce::MessageManager::callAsync([text] {
        QIM::alert(text.c_str());
        DravelStandalone::quit(1);
    });
}

// Checked before the editor base binds to the processor.
JuceWrapFilter& withProxy(JuceWrapFilter* filter)
{
    // Runs inside the constructor's initializer list, so a null filter or core throws before the
    // base class or fPlug dereferences either of them.
    if (filter == nullptr || filter->getPlug() == nullptr)
        QIM_THROW(std::invalid_argument("JuceWrapEditorComponent: no processor core"));
    return *filter;
}

} // namespace

JuceWrapEditorComponent::JuceWrapEditorComponent(JuceWrapFilter* filter)
    : juce::AudioProcessorEditor(withProxy(filter)), fPlug(*filter->getPlug())
{
    // Only a first guess; paint replaces it with the scale the view reports after drawing.
    fBackBufferScale = PlugWrap::hasRetina() ? 2 : 1;
    // This is where the view and its pop-up editor come into being, but only if the core reports a
    // size other than the initial 0 x 0. Otherwise both are still null below, hence the null
    // tests.
    validateSizeAndZoom();
    setWantsKeyboardFocus(true);
    // Clicks do not take the keyboard from the host until the view asks for it through
    // grabKeyboardFocusX.
    setMouseClickGrabsKeyboardFocus(false);
    // Primes the pop-up once so that its first real edit opens without delay.
    createTextEditor(0, 0, 0, 0, L"", false, 0, 0, false, false);
    if (fPopupTextEditor != nullptr)
        fPopupTextEditor->getTextEditor()->setVisible(false);
    // The software back buffer gets this many rows more than the picture has; presentByOpenGL cuts
    // them off again before it uploads the image.
    fSpareRows = 1;
    {
        std::lock_guard<std::mutex> lock(gOpenGLLock);
        auto globals = getDravelGlobals();
        // The previous context setup never finished: the process died in it.
        if (globals->resourceExists("user", kStartupFailed, false)) {
            // The lasting switch is written before the marker is removed. If the process ends
            // between the two steps, the marker is still there and the next editor does this
            // again.
            globals->saveTextResource("user", kNoOpenGL, false, "startup_failed", false);
            globals->removeResource("user", kStartupFailed, false);
        }
        // Either file is enough to turn OpenGL off. The one in "user" is written just above, the
        // one in the installer's domain by openGLFailed.
        fOpenGLEnabled = !globals->resourceExists("user", kNoOpenGL, false) &&
                         !globals->resourceExists(installerUserDomain().c_str(), kNoOpenGL, false);
        if (fOpenGLEnabled) {
            // JUCE takes the version and the renderer into account when the context is set up, so
            // both have to be given before attachTo.
            fOpenGLContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
            fOpenGLContext.setRenderer(this);
            fOpenGLContext.attachTo(*this);
            fOpenGLContext.setContinuousRepainting(false);
        }
    }
    // The view was created before the choice between OpenGL and software was made, so it learns
    // the result here.
    if (fGUI != nullptr)
        fGUI->setOpenGLEnabled(fOpenGLEnabled);
}

JuceWrapEditorComponent::~JuceWrapEditorComponent()
{
    {
        // Detaching comes first: it ends the context's use of this component, so paint and the
        // renderer callbacks can no longer run on the other thread while the members below are
        // torn down.
        std::lock_guard<std::mutex> lock(gOpenGLLock);
        // Closing the context deletes the renderer on the context's thread, with the context current.
        if (fOpenGLEnabled)
            fOpenGLContext.detach();
    }
    fRenderer.reset();
    fKeysDown.clear();
    fLastText.clear();
    // An open edit (always so after the priming) reaches the view as accepted before the view goes.
    fPopupTextEditor.reset();
    fPixelRects.clear();
    fBackBuffer.reset();
    fGUI.reset();
}

bool JuceWrapEditorComponent::validateGUI()
{
    // createEditor receives this object and may call back into it before it returns. A nested call
    // gets false instead of starting a second view.
    if (fInValidateGUI)
        return false;
    fInValidateGUI = true;
    try {
        if (fGUI == nullptr) {
            // A null result is not remembered: the next call asks the core again.
            fGUI.reset(fPlug.createEditor(this));
            if (fGUI != nullptr)
                fPopupTextEditor = std::make_unique<PopupTextEditor>(getName(), this);
        }
    } catch (const std::exception& e) {
        // The flag has to be cleared on the failure paths too, or later calls would take the
        // creation to be still running and return false for good.
        fInValidateGUI = false;
        // The message survives, but callers see a std::runtime_error whatever the core threw.
        QIM_THROW(std::runtime_error(e.what()));
    } catch (...) {
        fInValidateGUI = false;
        QIM_THROW(std::runtime_error("JuceWrapEditorComponent::validateGUI() Unknown exception"));
    }
    fInValidateGUI = false;
    return fGUI != nullptr;
}

void JuceWrapEditorComponent::validateSizeAndZoom()
{
    const int w = fPlug.getWidth();
    const int h = fPlug.getHeight();
    // The host's display scale multiplies the core's own zoom, and only once the host has set it:
    // zoom 1.25 with host scale 2 gives 2.5.
    const float z = fPlug.getZoom() * (fScaleFactorSet ? fScaleFactor : 1.0f);
    int editorW = 0;
    int editorH = 0;
    // A partly booted core may report no width yet: the editor stays 0 x 0 at ratio 1 until it does.
    if (w > 0) {
        editorW = static_cast<int>(z * static_cast<float>(w));
        editorH = static_cast<int>(z * static_cast<float>(h));
        // The ratio is taken from the truncated pixel width rather than from z, so that the GUI
        // width maps exactly onto the editor's width. With w = 333 and z = 1.5 the editor is 499
        // wide and the ratio is 499 / 333, about 1.4985.
        fZoomRatio = static_cast<float>(editorW) / static_cast<float>(w);
    } else {
        fZoomRatio = 1.0f;
    }
    // The new size is stored before invalidate runs, since invalidate cuts the repaint to
    // fEditorWidth and fEditorHeight. When nothing changed both blocks are skipped, which keeps
    // the call cheap enough for the mouse handlers.
    if (editorW != fEditorWidth || editorH != fEditorHeight) {
        fEditorWidth = editorW;
        fEditorHeight = editorH;
        setSize(editorW, editorH);
        invalidate(0, 0, w, h);
        fBackBufferDirty = true;
    }
    if (w != fPlugWidth || h != fPlugHeight) {
        // Stored before the view is created or told, so a nested call finds the size already known
        // and does not report it again.
        fPlugWidth = w;
        fPlugHeight = h;
        if (validateGUI())
            fGUI->sizeChangeRealized(w, h);
    }
}

void JuceWrapEditorComponent::invalidate(int x, int y, int width, int height)
{
    if (const auto r = PlugWrap::guiToEditorPixels(x, y, width, height, fZoomRatio, fEditorWidth, fEditorHeight))
        repaint(*r);
}

void JuceWrapEditorComponent::allocBackBuffer()
{
    // The back buffer follows the GUI size and the scale of 1 or 2, not the zoom, which is applied
    // while presenting. An 800 x 600 GUI at scale 2 needs 1600 x 1200, and the software image is
    // one spare row taller.
    fBackBufferWidth = fBackBufferScale * fPlugWidth;
    fBackBufferHeight = fBackBufferScale * fPlugHeight;
    // With a renderer the texture takes the place of the image, so no software buffer is allocated
    // here.
    if (fOpenGLEnabled && fRenderer != nullptr) {
        fRenderer->setTextureSize(fBackBufferWidth, fBackBufferHeight);
        return;
    }
    // JUCE makes no empty images: a core without a size yet has no back buffer.
    if (fBackBufferWidth <= 0 || fBackBufferHeight <= 0) {
        fBackBuffer.reset();
        return;
    }
    // The last argument leaves the image uncleared: its content is undefined until the view's
    // pixels are copied in.
    fBackBuffer =
        std::make_unique<juce::Image>(juce::Image::ARGB, fBackBufferWidth, fBackBufferHeight + fSpareRows, false);
}

void JuceWrapEditorComponent::paint(juce::Graphics& g)
{
    QIMMicroprofileScope paintScope("paint", "paint");
    if (!validateGUI())
        return;
    // The clip is in editor pixels, but the view draws in GUI units.
    const auto area = PlugWrap::editorPixelsToGUI(g.getClipBounds(), fZoomRatio, fPlugWidth, fPlugHeight);
    fPixelRects.clear();
    const float displayScale = fScaleFactorSet ? fScaleFactor : g.getInternalContext().getPhysicalPixelScaleFactor();
    bool retina = false;
    {
        QIMMicroprofileScope drawScope("paint", "DravelGUI::draw");
        // The view fills fPixelRects and sets retina. The back buffer can be sized only after this
        // call, because its scale depends on that answer.
        fGUI->draw(area.getX(), area.getY(), area.getWidth(), area.getHeight(), fPixelRects, displayScale, retina);
    }
    const int scale = retina ? 2 : 1;
    if (scale != fBackBufferScale) {
        fBackBufferScale = scale;
        fBackBufferDirty = true;
    }
    if (fBackBufferDirty) {
        allocBackBuffer();
        fBackBufferDirty = false;
    }
    if (fOpenGLEnabled && fRenderer != nullptr) {
        presentByOpenGL(retina);
        return;
    }
    // OpenGL is wanted but there is no renderer: the context is not ready yet, or setting it up or
    // drawing with it failed. The frame then goes through the software back buffer.
    if (fOpenGLEnabled) {
        // The texture gets the back buffer's picture once the context is there.
        fTextureNeedsFullUpload = true;
        if (fBackBuffer == nullptr)
            allocBackBuffer();
        if (fRenderer != nullptr)
            return;
    }
    presentBySoftware(g, retina);
}

void JuceWrapEditorComponent::presentByOpenGL(bool retina)
{
    QIMMicroprofileScope scalingScope("paint", "scaling");
    QuadCollection quads;
    // The rectangles are in back buffer pixels, and so are the quads built from them.
    for (const auto& r : fPixelRects)
        quads += Quad(static_cast<float>(r.fX), static_cast<float>(r.fY), static_cast<float>(r.fX + r.fWidth),
                      static_cast<float>(r.fY + r.fHeight));
    // The pixels under a visible pop-up text editor are left as they are.
    const auto* field = fPopupTextEditor != nullptr ? fPopupTextEditor->getTextEditor() : nullptr;
    if (field != nullptr && field->isVisible()) {
        // Takes editor pixels to back buffer pixels: dividing by the zoom gives GUI units, and
        // retina doubles them. At zoom 1.5 with retina, a field edge at 30 lands at 30 * 2 / 1.5 =
        // 40.
        const float b = (retina ? 2.0f : 1.0f) / fZoomRatio;
        const auto e = getLocalArea(field, field->getLocalBounds()).toFloat();
        // The extra pixel at the right and bottom covers the fraction left by the scaling.
        quads -= Quad(b * e.getX(), b * e.getY(), b * e.getRight() + 1, b * e.getBottom() + 1);
    }
    try {
        // Frames drawn before the renderer existed live only in the software image, so the texture
        // takes that whole picture once, and one quad over all of it replaces the list built
        // above.
        if (fTextureNeedsFullUpload && fBackBuffer != nullptr) {
            // Without the spare rows: the texture is the back buffer's picture.
            juce::Image picture = fBackBuffer->getClippedImage({0, 0, fBackBufferWidth, fBackBufferHeight});
            fRenderer->updateTexture(picture);
            quads.clear();
            quads += Quad(0, 0, static_cast<float>(fBackBufferWidth), static_cast<float>(fBackBufferHeight));
            fTextureNeedsFullUpload = false;
        }
        // The rectangles are passed even after a full upload, because this frame's pixels were not
        // copied into fBackBuffer.
        fRenderer->renderToScreen(fPixelRects, quads);
        noteFramePresented();
    } catch (...) {
        // Dropping the renderer sends later paints to the software path. fOpenGLEnabled stays
        // true, so renderOpenGL goes on ending the profiler's frames.
        fRenderer.reset();
        traceCaught("JuceWrapEditorComponent::paint exception: %s",
                    "JuceWrapEditorComponent::paint unknown exception: %s");
        openGLFailed();
    }
}

void JuceWrapEditorComponent::presentBySoftware(juce::Graphics& g, bool retina)
{
    // There is no buffer while the core has no size, and so nothing to present.
    if (fBackBuffer == nullptr)
        return;
    QIMMicroprofileScope scalingScope("paint", "scaling");
    for (const auto& r : fPixelRects) {
        QIMMicroprofileScope copyScope("paint", "setPixelData");
        setPixelData(*fBackBuffer, r.fX, r.fY, r.fWidth, r.fHeight, r.fPixels, r.fRowBytes);
    }
    // The factor from back buffer pixels to editor pixels: zoom 1.5 with retina gives 0.75, and
    // zoom 2 with retina gives 1, which takes the plain copy below.
    const float s = fZoomRatio * (retina ? 0.5f : 1.0f);
    if (s == 1.0f) {
        for (const auto& r : fPixelRects) {
            QIMMicroprofileScope blitScope("paint", "drawImage");
            g.drawImage(*fBackBuffer, r.fX, r.fY, r.fWidth, r.fHeight, r.fX, r.fY, r.fWidth, r.fHeight);
        }
    } else {
        for (const auto& r : fPixelRects) {
            QIMMicroprofileScope blitScope("paint", "drawImageTransformed");
            // Each rectangle is cut out, scaled about its own origin and then moved to its scaled
            // position, so only the changed part is drawn. At s = 0.75 a rectangle at x = 40 lands
            // at 30.
            const juce::Image part = fBackBuffer->getClippedImage({r.fX, r.fY, r.fWidth, r.fHeight});
            g.drawImageTransformed(part, juce::AffineTransform::scale(s).translated(r.fX * s, r.fY * s), false);
        }
    }
    noteFramePresented();
    // With OpenGL the frame ends in renderOpenGL.
    if (!fOpenGLEnabled)
        QIMMicroprofile::flip();
}

void JuceWrapEditorComponent::noteFramePresented()
{
    // The mark the start-up measurement (scripts/startup-time.sh) waits for.
    if (fFramePresented || fPixelRects.empty())
        return;
    fFramePresented = true;
    QIM::trace(QIM::INFO, "%s", "First frame presented");
}

void JuceWrapEditorComponent::setOpenGLEntryPointCheck(tEntryPointCheck check)
{
    gEntryPointCheck = check != nullptr ? check : &missingGlEntryPoints;
}

void JuceWrapEditorComponent::newOpenGLContextCreated()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("virtual void JuceWrapEditorComponent::newOpenGLContextCreated()");
    auto globals = getDravelGlobals();
    // Nothing may leave the OpenGL thread, and a "user" folder that takes no file (read-only, full) leaves the
    // program nowhere to keep its settings: it ends after the one alert that says why.
    const char* const failed = "newOpenGLContextCreated ";
    try {
        // Written before any graphics call of this setup. If the process dies in one, the file
        // stays behind, and the next editor's constructor finds it and turns OpenGL off.
        globals->saveTextResource("user", kStartupFailed, false, "newOpenGLContextCreated", false);
    } catch (const std::exception& e) {
        QIM::trace(QIM::ERROR, "newOpenGLContextCreated exception: %s", e.what());
        endAfterAlert(QIM::getGeneralErrorMessage(false) + failed + "exception: " + e.what());
        return;
    } catch (...) {
        QIM::trace(QIM::ERROR, "%s", "newOpenGLContextCreated unknown exception");
        endAfterAlert(QIM::getGeneralErrorMessage(false) + failed + "unknown exception");
        return;
    }
    // Removes the marker after success and after a caught failure alike, so it outlasts this
    // method only if the process dies or the removal fails. The guard's action runs in a
    // destructor, where an escaping exception would end the program, hence its own try block.
    const juce::ScopeGuard finished{[&] {
        try {
            globals->removeResource("user", kStartupFailed, false);
        } catch (...) {
            traceCaught("newOpenGLContextCreated exception: %s", "newOpenGLContextCreated unknown exception: %s");
        }
    }};
    try {
        // The check returns how many entry points are missing; anything but 0 is thrown to the
        // catch below, which also handles a renderer that fails to construct.
        if (const int missing = gEntryPointCheck.load()()) {
            QIM::trace(QIM::ERROR, "glewInit failed: %d", missing);
            QIM_THROW(std::runtime_error("Failed to initialize GLEW"));
        }
        auto renderer = std::make_unique<JuceWrapOpenGLRenderer>();
        // Assigned only once fully constructed, so paint never finds a half-made renderer. If
        // construction throws, the pointer stays null and paint keeps to software.
        fRenderer = std::move(renderer);
    } catch (...) {
        traceCaught("newOpenGLContextCreated exception: %s", "newOpenGLContextCreated unknown exception: %s");
        openGLFailed();
    }
}

void JuceWrapEditorComponent::renderOpenGL()
{
    // Nothing is drawn here: the picture is presented during paint, and this callback only closes
    // the profiler's frame.
    QIMMicroprofile::flip();
}

void JuceWrapEditorComponent::openGLContextClosing()
{
    QIM::cScopeTrace scope(gLogUtilsTraceInfo || gLogUtilsTraceVerbose, QIM::INFO);
    scope("virtual void JuceWrapEditorComponent::openGLContextClosing()");
    fRenderer.reset();
}

void JuceWrapEditorComponent::openGLFailed()
{
    // Called on the OpenGL thread too, which nothing may leave: a switch file that cannot be written is traced.
    try {
        // Takes effect when the next editor is constructed; this editor's fOpenGLEnabled is not
        // changed.
        getDravelGlobals()->saveTextResource(installerUserDomain().c_str(), kNoOpenGL, false, "openGLAlertAndDisable",
                                             false);
    } catch (...) {
        traceCaught("openGLFailed exception: %s", "openGLFailed unknown exception: %s");
    }
    QIM::alert("Failed to initialize graphics acceleration, it has been disabled.");
}

PlugWrap::iWebBrowser* JuceWrapEditorComponent::createWebBrowser(int x, int y, int width, int height,
                                                                 PlugWrap::iWebBrowserEvents* events)
{
    const float r = fZoomRatio;
    // Adding a child to a JUCE component does not hand over ownership, so the browser belongs to
    // whoever receives the returned pointer.
    auto* browser = new JuceWebBrowser(events);
    browser->setBounds(static_cast<int>(x * r), static_cast<int>(y * r), static_cast<int>(width * r),
                       static_cast<int>(height * r));
    addAndMakeVisible(browser);
    return browser;
}

void JuceWrapEditorComponent::createTextEditor(int x, int y, int width, int height, const std::wstring& initialText,
                                               bool multiLine, int maxLength, wchar_t passwordChar,
                                               bool lettersAndDigitsOnly, bool upperCaseOnly)
{
    // The full text is kept, not the shortened one, because textEditRejected gives it back to the
    // view when the edit is cancelled.
    fLastText = initialText;
    // A maxLength of 0 or less means no limit; with 5, "abcdefg" is shown as "abcde".
    const std::wstring shown = maxLength > 0 ? initialText.substr(0, static_cast<size_t>(maxLength)) : initialText;
    // The view hears at once what the field will show, with false because the edit is still open.
    if (fGUI != nullptr)
        fGUI->textEditorTextChanged(shown, false);
    if (fPopupTextEditor == nullptr)
        return;
    if (auto* editor = fPopupTextEditor->getTextEditor())
        editor->setInputRestrictions(
            maxLength, lettersAndDigitsOnly ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" : "");
    fPopupTextEditor->setUpperCase(upperCaseOnly);
    const float r = fZoomRatio;
    // The pop-up is placed in screen coordinates: at zoom 1.5, x = 10 becomes 15 pixels right of
    // the editor's screen position.
    fPopupTextEditor->showOverWithText(getScreenX() + static_cast<int>(x * r), getScreenY() + static_cast<int>(y * r),
                                       static_cast<int>(width * r), static_cast<int>(height * r),
                                       juce::String(shown.c_str()), multiLine, passwordChar);
}

void JuceWrapEditorComponent::performExternalDragDropOfFiles(const std::vector<std::wstring>& files, bool canMove,
                                                             std::function<void()> onDragEnd)
{
    // The view must not go on thinking a button is held while the drag runs; the record stays as it is.
    for (int b = 0; b < 3; ++b) {
        // Only the first held button is released towards the view. As fMouseDown still marks it
        // held, a later mouseUp sends the up without putting a down before it.
        if (fMouseDown[static_cast<size_t>(b)]) {
            if (fGUI != nullptr)
                fGUI->mouseUp(static_cast<PlugWrap::eButton>(b));
            break;
        }
    }
    juce::StringArray paths;
    for (const auto& f : files)
        paths.add(juce::String(f.c_str()));
    juce::DragAndDropContainer::performExternalDragDropOfFiles(paths, canMove, nullptr, std::move(onDragEnd));
}

void JuceWrapEditorComponent::grabKeyboardFocusX()
{
    grabKeyboardFocus();
    // From here on a click in the editor takes the focus as well, which the constructor had
    // switched off.
    setMouseClickGrabsKeyboardFocus(true);
}

void JuceWrapEditorComponent::setMouseCursorType(const std::string& cursorName)
{
    static const auto kCursors = [] {
        // Names are matched to cursors by position: index 0 goes with enum value 1, because value
        // 0 is ParentCursor. The assertion checks the count only, so the order of the names has to
        // be kept in step by hand.
        static_assert(PlugWrap::kCursorNames.size() + 1 == juce::MouseCursor::NumStandardCursorTypes,
                      "one name per JUCE standard cursor after ParentCursor");
        std::unordered_map<std::string, juce::MouseCursor::StandardCursorType> table;
        for (size_t i = 0; i < PlugWrap::kCursorNames.size(); ++i)
            table.emplace(PlugWrap::kCursorNames[i], static_cast<juce::MouseCursor::StandardCursorType>(i + 1));
        return table;
    }();
    const auto it = kCursors.find(cursorName);
    // An unknown name leaves the current cursor as it is.
    if (it == kCursors.end()) {
        QIM::trace(QIM::ERROR, "setMouseCursorStyle: unrecognized cursor type %s", cursorName.c_str());
        return;
    }
    setMouseCursor(juce::MouseCursor(it->second));
}

std::pair<float, float> JuceWrapEditorComponent::getScreenPosFromLocalPos(float x, float y)
{
    return {x * fZoomRatio + static_cast<float>(getScreenX()), y * fZoomRatio + static_cast<float>(getScreenY())};
}

void JuceWrapEditorComponent::movePointer(float editorX, float editorY)
{
    // The caller must have had true from validateGUI, since fGUI is used without a test. At zoom
    // 1.5 an editor position of 30 becomes 20 in GUI units.
    const float gx = editorX / fZoomRatio;
    const float gy = editorY / fZoomRatio;
    // Presses, releases and wheel turns all pass through here as well, and this test keeps an
    // unmoved pointer from reaching the view as a move.
    if (gx != fLastMouseX || gy != fLastMouseY) {
        fLastMouseX = gx;
        fLastMouseY = gy;
        fGUI->mouseMove(gx, gy);
    }
}

void JuceWrapEditorComponent::filesDropped(const juce::StringArray& files, int x, int y)
{
    // The drop call to the view carries paths only, so the pointer is moved first to tell it where
    // they landed.
    if (validateGUI())
        movePointer(static_cast<float>(x), static_cast<float>(y));
    validateSizeAndZoom();
    if (!validateGUI())
        return;
    std::vector<std::wstring> paths;
    for (const auto& f : files)
        paths.emplace_back(f.toWideCharPointer());
    fGUI->filesDropped(paths);
}

void JuceWrapEditorComponent::textChanged(PopupTextEditor*, const juce::String& text)
{
    // The flag tells the view whether the text is final: false while typing, true once the edit is
    // accepted or rejected.
    if (fGUI != nullptr)
        fGUI->textEditorTextChanged(text.toWideCharPointer(), false);
}

void JuceWrapEditorComponent::textEditAccepted(PopupTextEditor*, const juce::String& text)
{
    if (fGUI != nullptr)
        fGUI->textEditorTextChanged(text.toWideCharPointer(), true);
}

void JuceWrapEditorComponent::textEditRejected(PopupTextEditor* editor)
{
    if (gLogUtilsTraceVerbose) {
        // A password field's text stays out of the log, as the pop-up's own lines keep it out.
        const auto* field = editor != nullptr ? editor->getTextEditor() : nullptr;
        if (field != nullptr && field->getPasswordCharacter() != 0)
            QIM::trace(QIM::DEBUG, "JuceWrapEditorComponent::textEditRejected");
        else
            QIM::trace(QIM::DEBUG, "JuceWrapEditorComponent::textEditRejected %ls", fLastText.c_str());
    }
    // A rejected edit also ends with a final text, the one createTextEditor was given, so the view
    // returns to its starting value.
    if (fGUI != nullptr)
        fGUI->textEditorTextChanged(fLastText, true);
}

void JuceWrapEditorComponent::mouseMove(const juce::MouseEvent& e)
{
    // The position is converted with the ratio in force before the size check below, which may
    // change it. That check runs on mouse traffic so that a new size or zoom in the core is picked
    // up.
    if (validateGUI())
        movePointer(e.position.x, e.position.y);
    validateSizeAndZoom();
}

void JuceWrapEditorComponent::mouseDrag(const juce::MouseEvent& e)
{
    // JUCE reports movement with a button held as a drag instead of a move; the view gets both as
    // moves.
    mouseMove(e);
}

void JuceWrapEditorComponent::mouseDown(const juce::MouseEvent& e)
{
    mouseMove(e);
    mouseDownI(e.mods);
}

namespace {

// The first held button in the order left, right, middle; -1 for none.
int firstButton(const juce::ModifierKeys& mods)
{
    if (mods.isLeftButtonDown())
        return PlugWrap::eButtonLeft;
    if (mods.isRightButtonDown())
        return PlugWrap::eButtonRight;
    if (mods.isMiddleButtonDown())
        return PlugWrap::eButtonMiddle;
    return -1;
}

} // namespace

void JuceWrapEditorComponent::mouseDownI(const juce::ModifierKeys& mods)
{
    // Sends one new down per call. With left already recorded, pressing right sends only a right
    // down. If left arrives again while recorded, the first pass sends an up and clears the
    // record, and the second pass finds left new, sends its down and returns.
    for (;;) {
        if (!validateGUI())
            return;
        const std::array<bool, 3> held{mods.isLeftButtonDown(), mods.isRightButtonDown(), mods.isMiddleButtonDown()};
        for (size_t b = 0; b < 3; ++b) {
            if (held[b] && !fMouseDown[b]) {
                fMouseDown[b] = true;
                fGUI->mouseDown(static_cast<PlugWrap::eButton>(b));
                return;
            }
        }
        // Reached when no held button is new; with none held at all there is nothing to send.
        const int b = firstButton(mods);
        if (b < 0)
            return;
        // A second down of a button the view already holds: the view sees an up first.
        const auto button = static_cast<PlugWrap::eButton>(b);
        if (!fMouseDown[static_cast<size_t>(b)])
            fGUI->mouseDown(button);
        fGUI->mouseUp(button);
        fMouseDown[static_cast<size_t>(b)] = false;
    }
}

void JuceWrapEditorComponent::mouseUp(const juce::MouseEvent& e)
{
    mouseMove(e);
    if (!validateGUI())
        return;
    // In JUCE the modifiers of a mouse-up event still include the button being released, which is
    // how it is found here.
    const int b = firstButton(e.mods);
    if (b < 0)
        return;
    const auto button = static_cast<PlugWrap::eButton>(b);
    // A release whose press was never recorded gets a down first, so that the view is not sent an
    // up on its own.
    if (!fMouseDown[static_cast<size_t>(b)])
        fGUI->mouseDown(button);
    fMouseDown[static_cast<size_t>(b)] = false;
    fGUI->mouseUp(button);
}

void JuceWrapEditorComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!validateGUI())
        return;
    // The move goes first so that the view applies the wheel at the current pointer position.
    mouseMove(e);
    // The factor is about 2.84, negative unless the wheel is reversed: a deltaY of 0.5 gives about
    // -1.42, or 1.42 when reversed.
    const float f = wheel.isReversed ? 256.0f / 90.0f : -256.0f / 90.0f;
    fGUI->mouseWheelMove(wheel.deltaX * f, wheel.deltaY * f, wheel.isReversed);
}

bool JuceWrapEditorComponent::keyPressed(const juce::KeyPress& key)
{
    static const std::pair<int, const char*> kNamedKeys[] = {
        {juce::KeyPress::returnKey, "Key_Return"}, {juce::KeyPress::escapeKey, "Key_Escape"},
        {juce::KeyPress::spaceKey, "Key_Space"},   {juce::KeyPress::upKey, "Key_Up"},
        {juce::KeyPress::downKey, "Key_Down"},     {juce::KeyPress::leftKey, "Key_Left"},
        {juce::KeyPress::rightKey, "Key_Right"},
    };
    std::string description;
    // Named keys are looked up before the text character, because keys such as space and return
    // can carry a character too. JUCE's own description is the last resort for keys with neither.
    for (const auto& [code, name] : kNamedKeys)
        if (key.getKeyCode() == code)
            description = name;
    if (description.empty() && key.getTextCharacter() != 0)
        description = juce::String::charToString(key.getTextCharacter()).toStdString();
    if (description.empty())
        description = key.getTextDescription().toStdString();

    PlugWrap::eKeyEventType type = PlugWrap::eKeyRepeat;
    // A key already in the map is a repeat. The description of the first press is stored because
    // the release arrives without any key information, so the up carries the same text as the
    // down.
    if (fKeysDown.find(key.getKeyCode()) == fKeysDown.end()) {
        fKeysDown.emplace(key.getKeyCode(), description);
        type = PlugWrap::eKeyDown;
    }
    if (!validateGUI())
        return false;
    // The view's answer goes back to JUCE, which offers a key that was not used to other
    // components.
    return fGUI->keyEvent(type, description);
}

bool JuceWrapEditorComponent::keyStateChanged(bool isKeyDown)
{
    // Presses are handled in keyPressed; this callback serves only to find releases.
    if (isKeyDown)
        return false;
    // JUCE does not say which key changed, so the recorded keys are checked against the keyboard.
    // The first one no longer held is reported, one per call.
    for (auto it = fKeysDown.begin(); it != fKeysDown.end(); ++it) {
        if (juce::KeyPress::isKeyCurrentlyDown(it->first))
            continue;
        // Copied before the erase, which destroys the stored string and invalidates the iterator;
        // the loop is left right afterwards for the same reason.
        const std::string description = it->second;
        fKeysDown.erase(it);
        if (!validateGUI())
            return false;
        return fGUI->keyEvent(PlugWrap::eKeyUp, description);
    }
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "Inconsistent keyStateChanged (up without a matching down)");
    return false;
}

void JuceWrapEditorComponent::setScaleFactor(float scale)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "setScaleFactor: %f", static_cast<double>(scale));
    fScaleFactor = scale;
    // Besides entering the zoom, a set factor replaces the graphics context's own scale as the
    // display scale paint passes to the view.
    fScaleFactorSet = true;
    validateSizeAndZoom();
}
