#pragma once
// A core and its GUI view as the host wrapper's editor sees them: the core answers a GUI size and zoom and makes
// views; the view records every call as a line of text and answers draw with the pixel rectangles it is given.
// cFakeEditorFilter puts such a core behind a processor wrapper, where editors are made for it, over folder
// globals (with the installer product's user domain) whose "Settings/no_opengl.txt" in "user" keeps editors on
// software presentation until a test removes it.

#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "tests/support/instance/InstanceGlobals.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

class cFakeEditorView : public PlugWrap::iGUI
{
public:
    explicit cFakeEditorView(std::vector<std::string>& log) : fLog(log) {}
    ~cFakeEditorView() override;

    void mouseMove(float x, float y) override;
    void mouseDown(PlugWrap::eButton button) override;
    void mouseUp(PlugWrap::eButton button) override;
    void mouseWheelMove(float deltaX, float deltaY, bool reversed) override;
    bool keyEvent(PlugWrap::eKeyEventType type, const std::string& key) override;
    void draw(int x, int y, int width, int height, std::vector<PlugWrap::cPixelDataRect>& rectangles,
              float displayScale, bool& doubleResolution) override;
    void filesDropped(const std::vector<std::wstring>& files) override;
    void textEditorTextChanged(const std::wstring& text, bool editingFinished) override;
    void sizeChangeRealized(int width, int height) override;
    void setOpenGLEnabled(bool enabled) override;

    // What draw hands out, and whether it says the pixels are at double resolution.
    std::vector<PlugWrap::cPixelDataRect> fRects;
    bool fDoubleResolution = false;
    // Set to drop the draw lines from the log (benchmarks draw many times).
    bool fQuietDraw = false;

private:
    std::vector<std::string>& fLog;
};

class cFakePlug : public PlugWrap::iPlug
{
public:
    bool hasEditor() override { return fHasEditor; }
    // A new cFakeEditorView logging into fLog (or what fMakeView makes); fLastView points at it.
    PlugWrap::iGUI* createEditor(PlugWrap::iHostGUI* host) override;
    int getWidth() override { return fWidth; }
    int getHeight() override { return fHeight; }
    float getZoom() override { return fZoom; }
    float getIdleRate() override { return 60.0f; }
    int getParamCount() override { return 0; }
    const char* getParamName(int) override { return ""; }
    float getParamDefault(int) override { return 0.0f; }
    int getParamSteps(int) override { return 0; }
    int getLatencySamples(float) override { return 0; }
    bool isUsingLegacyAutomationParamIds() override { return false; }
    float getParam(int) override { return 0.0f; }
    std::string getParamAsText(int, float) override { return {}; }
    void setParam(int, float) override {}
    void prepare(int, int, float, int, bool) override {}
    void updateTransport(float, int, int, bool, double, bool) override {}
    void stopTransport() override {}
    void process(int, float* const*, int, int, int, const PlugWrap::cMidiEvent*) override {}
    void getState(PlugWrap::tStateMap&) override {}
    void setState(const PlugWrap::tStateMap&) override {}
    void idle() override {}

    bool fHasEditor = true;
    int fWidth = 200;
    int fHeight = 100;
    float fZoom = 1.0f;
    std::vector<std::string> fLog;
    cFakeEditorView* fLastView = nullptr;
    PlugWrap::iHostGUI* fHost = nullptr;
    std::function<PlugWrap::iGUI*()> fMakeView;
};

// A processor wrapper (one stereo bus each way) whose proxy boots a cFakePlug, owned by the proxy.
class cFakeEditorFilter
{
public:
    // Registers globals (by default its own) for as long as it lives; a test that already registered globals of its
    // own hands them in so that they stay the ones everything sees.
    explicit cFakeEditorFilter(std::shared_ptr<cInstanceGlobals> globals = std::make_shared<cInstanceGlobals>());
    ~cFakeEditorFilter();
    cFakeEditorFilter(const cFakeEditorFilter&) = delete;
    cFakeEditorFilter& operator=(const cFakeEditorFilter&) = delete;

    JuceWrapFilter& filter() { return *fFilter; }
    cFakePlug& plug() { return *fPlug; }
    cInstanceGlobals& globals() { return *fGlobals; }
    // Deletes the processor, its proxy and the core.
    void reset();

private:
    std::shared_ptr<cInstanceGlobals> fGlobals;
    cGlobalsRegistration fRegistration{fGlobals};
    cFakePlug* fPlug = nullptr;
    std::unique_ptr<JuceWrapFilter> fFilter;
};

} // namespace DravelTest
