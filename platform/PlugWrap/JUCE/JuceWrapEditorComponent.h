#pragma once
// The host wrapper's editor: it owns the core's GUI view (a PlugWrap::iGUI made by the core's createEditor), asks
// the view to draw the dirty parts of the window into pixel rectangles and blits those from a software back buffer;
// it turns JUCE mouse, wheel, key and file-drop events into view calls in GUI units and offers the view the
// PlugWrap::iHostGUI services (repaints, the embedded browser, the pop-up text editor, focus, dragging files out,
// cursors, screen positions). It reaches the core only through its processor's reboot proxy. Presentation goes
// through OpenGL (JuceWrapOpenGLRenderer) unless a switch file turned it off or the context is not there yet, else
// by software blits. Message thread, except that with OpenGL the context's thread runs paint (under the message
// manager lock) and the three renderer callbacks.

#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/JuceWrapOpenGLRenderer.h"
#include "platform/PlugWrap/JUCE/PopupTextEditor.h"
#include "platform/PlugWrap/PlugWrap.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

// Copies a rectangle of 32-bit pixels (rows rowBytes apart) into the image at (x, y), clipped to the image.
void setPixelData(juce::Image& image, int x, int y, int width, int height, const unsigned char* pixels, int rowBytes);

namespace PlugWrap {

// A repaint rectangle in GUI units as editor pixels for the zoom ratio, cut to the editor's size; nullopt when
// nothing is to be repainted.
std::optional<juce::Rectangle<int>> guiToEditorPixels(int x, int y, int w, int h, float zoomRatio, int editorWidth,
                                                      int editorHeight);
// A clip in editor pixels as the GUI-unit area the view must draw, cut to the GUI size.
juce::Rectangle<int> editorPixelsToGUI(juce::Rectangle<int> clip, float zoomRatio, int plugWidth, int plugHeight);

} // namespace PlugWrap

class JuceWrapEditorComponent : public juce::AudioProcessorEditor,
                                public PlugWrap::iHostGUI,
                                public juce::FileDragAndDropTarget,
                                public PopupTextEditorListener,
                                public juce::OpenGLRenderer
{
public:
    // Held by every editor of the process while it attaches or detaches its OpenGL context.
    static std::mutex gOpenGLLock;
    // Counts the OpenGL entry points the presenter needs that the new context lacks; tests put in a failing one.
    using tEntryPointCheck = int (*)();
    // nullptr restores the real check.
    static void setOpenGLEntryPointCheck(tEntryPointCheck check);

    // For a processor that has its proxy (std::invalid_argument otherwise); the processor outlives the editor and is
    // told by the editor's owner before the editor goes (editorBeingDeleted). Creates the view.
    explicit JuceWrapEditorComponent(JuceWrapFilter* filter);
    ~JuceWrapEditorComponent() override;

    // Creates the view (and a new pop-up text editor with it) when there is none; false while one is being
    // created, or when the core made none.
    bool validateGUI();
    // Reads the GUI size and zoom from the core and sizes the component.
    void validateSizeAndZoom();
    void allocBackBuffer();
    void mouseDownI(const juce::ModifierKeys& mods);

    // PlugWrap::iHostGUI
    void invalidate(int x, int y, int width, int height) override;
    PlugWrap::iWebBrowser* createWebBrowser(int x, int y, int width, int height,
                                            PlugWrap::iWebBrowserEvents* events) override;
    void createTextEditor(int x, int y, int width, int height, const std::wstring& initialText, bool multiLine,
                          int maxLength, wchar_t passwordChar, bool lettersAndDigitsOnly, bool upperCaseOnly) override;
    void performExternalDragDropOfFiles(const std::vector<std::wstring>& files, bool canMove,
                                        std::function<void()> onDragEnd) override;
    void grabKeyboardFocusX() override;
    void setMouseCursorType(const std::string& cursorName) override;
    std::pair<float, float> getScreenPosFromLocalPos(float x, float y) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // PopupTextEditorListener
    void textChanged(PopupTextEditor* editor, const juce::String& text) override;
    void textEditAccepted(PopupTextEditor* editor, const juce::String& text) override;
    void textEditRejected(PopupTextEditor* editor) override;

    // juce::OpenGLRenderer, on the context's thread
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // juce::Component
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void resized() override {}

    // juce::AudioProcessorEditor: the host's display scale, applied through the zoom rather than a transform.
    void setScaleFactor(float scale) override;

    // State the tests read.
    float getZoomRatio() const { return fZoomRatio; }
    int getBackBufferScale() const { return fBackBufferScale; }
    const juce::Image* getBackBuffer() const { return fBackBuffer.get(); }
    PopupTextEditor* getPopupTextEditor() const { return fPopupTextEditor.get(); }
    bool isOpenGLEnabled() const { return fOpenGLEnabled; }
    juce::OpenGLContext& getOpenGLContext() { return fOpenGLContext; }
    JuceWrapOpenGLRenderer* getRenderer() const { return fRenderer.get(); }

private:
    // Sends the pointer position in GUI units when it changed.
    void movePointer(float editorX, float editorY);
    // Paint steps of each presentation.
    void presentByOpenGL(bool retina);
    void presentBySoftware(juce::Graphics& g, bool retina);
    // Traces "First frame presented" after the first frame that drew pixels.
    void noteFramePresented();
    // OpenGL off for later editors, and the user told so.
    void openGLFailed();

    PlugWrap::iPlug& fPlug;
    bool fInValidateGUI = false;
    // The view, deleted last.
    std::unique_ptr<PlugWrap::iGUI> fGUI;
    std::unique_ptr<juce::Image> fBackBuffer;
    std::vector<PlugWrap::cPixelDataRect> fPixelRects;
    std::array<bool, 3> fMouseDown{};
    float fLastMouseX = -1.0f;
    float fLastMouseY = -1.0f;
    int fBackBufferScale = 1;
    std::unique_ptr<PopupTextEditor> fPopupTextEditor;
    std::wstring fLastText;
    std::map<int, std::string> fKeysDown;
    int fPlugWidth = 0;
    int fPlugHeight = 0;
    int fEditorWidth = 0;
    int fEditorHeight = 0;
    float fZoomRatio = 1.0f;
    bool fScaleFactorSet = false;
    float fScaleFactor = 1.0f;
    bool fBackBufferDirty = true;
    uint8_t fSpareRows = 0;
    int fBackBufferHeight = 0;
    int fBackBufferWidth = 0;
    // The fields below belong to the context's thread while the context is attached.
    bool fTextureNeedsFullUpload = false;
    // The first frame with pixels has been presented (and traced).
    bool fFramePresented = false;
    bool fOpenGLEnabled = true;
    juce::OpenGLContext fOpenGLContext;
    std::unique_ptr<JuceWrapOpenGLRenderer> fRenderer;
};
