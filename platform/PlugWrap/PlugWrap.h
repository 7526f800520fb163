#pragma once
// The interfaces through which the plug-in core and the host wrapper see each other. The core knows its host
// only as iHost and the host's editor as iHostGUI; the wrapper knows the core only as iPlug and its view as iGUI.
// Operations are declared in their slot order; the interfaces hold no data and no locks.

#include "platform/PlugWrap/PlugWrapTypes.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace PlugWrap {

class iHost;
class iHostGUI;
class iGUI;
class iWebBrowser;
class iWebBrowserEvents;

// The core as the host wrapper sees it. process, updateTransport and stopTransport run on the audio thread;
// idle and the editor operations on the message thread; parameter operations on either.
class iPlug
{
public:
    virtual bool hasEditor() = 0;
    // The caller owns the returned view.
    virtual iGUI* createEditor(iHostGUI* host) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual float getZoom() = 0;
    virtual float getIdleRate() = 0;
    virtual int getParamCount() = 0;
    // Owned by the core, valid while it lives.
    virtual const char* getParamName(int index) = 0;
    virtual float getParamDefault(int index) = 0;
    virtual int getParamSteps(int index) = 0;
    virtual int getLatencySamples(float sampleRate) = 0;
    virtual bool isUsingLegacyAutomationParamIds() = 0;
    virtual float getParam(int index) = 0;
    virtual std::string getParamAsText(int index, float value) = 0;
    virtual void setParam(int index, float value) = 0;
    virtual void prepare(int inputChannels, int outputChannels, float sampleRate, int maxBlockSize,
                         bool nonRealtime) = 0;
    virtual void updateTransport(float tempo, int timeSigNumerator, int timeSigDenominator, bool playing,
                                 double positionQuarterNotes, bool positionJumped) = 0;
    virtual void stopTransport() = 0;
    // Renders in place: channel i is input i on entry and output i on return; null marks a disabled channel.
    virtual void process(int numSamples, float* const* channels, int inputChannels, int outputChannels,
                         int midiEventCount, const cMidiEvent* events) = 0;
    virtual void getState(tStateMap& state) = 0;
    virtual void setState(const tStateMap& state) = 0;
    virtual void idle() = 0;
    virtual ~iPlug() = default;
};

// The host as the core sees it.
class iHost
{
public:
    // True when the host took the gesture.
    virtual bool beginEditParam(int index) = 0;
    virtual void setEditParam(int index, float value) = 0;
    virtual void endEditParam(int index) = 0;
    // One of the kWrapperType texts.
    virtual std::string getWrapperType() = 0;
    virtual std::string getDescription() = 0;
    // Carried out later on the message thread.
    virtual void reboot(eRebootStyle style) = 0;
    // The host object that really talks to the host application: proxies pass the question on.
    virtual iHost* getInnerHost() = 0;
    virtual ~iHost() = default;
};

// Services of the host's editor for the view; message thread only. Coordinates are GUI units.
class iHostGUI
{
public:
    virtual ~iHostGUI() = default;
    virtual void invalidate(int x, int y, int width, int height) = 0;
    // The caller owns the browser and keeps events alive as long as the browser lives.
    virtual iWebBrowser* createWebBrowser(int x, int y, int width, int height, iWebBrowserEvents* events) = 0;
    // maxLength below 1: none; passwordChar 0: none. Changes come back through iGUI::textEditorTextChanged.
    virtual void createTextEditor(int x, int y, int width, int height, const std::wstring& initialText, bool multiLine,
                                  int maxLength, wchar_t passwordChar, bool lettersAndDigitsOnly,
                                  bool upperCaseOnly) = 0;
    virtual void grabKeyboardFocusX() = 0;
    virtual void performExternalDragDropOfFiles(const std::vector<std::wstring>& files, bool canMove,
                                                std::function<void()> onDragEnd) = 0;
    // One of kCursorNames; any other text leaves the cursor as it is.
    virtual void setMouseCursorType(const std::string& cursorName) = 0;
    virtual std::pair<float, float> getScreenPosFromLocalPos(float x, float y) = 0;
};

// The GUI view; message thread only. Coordinates are GUI units.
class iGUI
{
public:
    virtual ~iGUI() = default;
    virtual void mouseMove(float x, float y) = 0;
    virtual void mouseDown(eButton button) = 0;
    virtual void mouseUp(eButton button) = 0;
    virtual void mouseWheelMove(float deltaX, float deltaY, bool reversed) = 0;
    // True when the view used the key.
    virtual bool keyEvent(eKeyEventType type, const std::string& key) = 0;
    virtual void draw(int x, int y, int width, int height, std::vector<cPixelDataRect>& rectangles, float displayScale,
                      bool& doubleResolution) = 0;
    virtual void filesDropped(const std::vector<std::wstring>& files) = 0;
    virtual void textEditorTextChanged(const std::wstring& text, bool editingFinished) = 0;
    virtual void sizeChangeRealized(int width, int height) = 0;
    virtual void setOpenGLEnabled(bool enabled) = 0;
};

class iWebBrowser
{
public:
    virtual void goToURL(const std::string& url) = 0;
    virtual std::string getContent() = 0;
    virtual ~iWebBrowser() = default;
};

class iWebBrowserEvents
{
public:
    // Before a page loads (finished false: the result allows it) and after it loaded (result ignored).
    virtual bool locationChangeRequest(const std::string& url, bool finishedLoading) = 0;
    virtual ~iWebBrowserEvents() = default;
};

} // namespace PlugWrap
