/*
 * Forwards each view call to the view held at that moment and skips it while there is none. The
 * null check is made on every call, so setGUI can swap or remove the view between calls.
 */
#include "platform/PlugWrap/JUCE/cGUIProxy.h"

cGUIProxy::~cGUIProxy()
{
    // Null once the owner has withdrawn. While this runs, getGUI() still returns the view.
    if (fCallbacks)
        fCallbacks->guiDeleted();
    fGUI.reset();
}

void cGUIProxy::mouseMove(float x, float y)
{
    if (fGUI)
        fGUI->mouseMove(x, y);
}

void cGUIProxy::mouseDown(PlugWrap::eButton button)
{
    if (fGUI)
        fGUI->mouseDown(button);
}

void cGUIProxy::mouseUp(PlugWrap::eButton button)
{
    if (fGUI)
        fGUI->mouseUp(button);
}

void cGUIProxy::mouseWheelMove(float deltaX, float deltaY, bool reversed)
{
    if (fGUI)
        fGUI->mouseWheelMove(deltaX, deltaY, reversed);
}

bool cGUIProxy::keyEvent(PlugWrap::eKeyEventType type, const std::string& key)
{
    // Without a view the result is false.
    return fGUI && fGUI->keyEvent(type, key);
}

void cGUIProxy::draw(int x, int y, int width, int height, std::vector<PlugWrap::cPixelDataRect>& rectangles,
                     float displayScale, bool& doubleResolution)
{
    // Without a view rectangles and doubleResolution keep the caller's values, so the caller must
    // initialise them.
    if (fGUI)
        fGUI->draw(x, y, width, height, rectangles, displayScale, doubleResolution);
}

void cGUIProxy::filesDropped(const std::vector<std::wstring>& files)
{
    if (fGUI)
        fGUI->filesDropped(files);
}

void cGUIProxy::textEditorTextChanged(const std::wstring& text, bool editingFinished)
{
    if (fGUI)
        fGUI->textEditorTextChanged(text, editingFinished);
}

void cGUIProxy::sizeChangeRealized(int width, int height)
{
    if (fGUI)
        fGUI->sizeChangeRealized(width, height);
}

void cGUIProxy::setOpenGLEnabled(bool enabled)
{
    // The flag is not stored here: a view set later learns it only from a new call.
    if (fGUI)
        fGUI->setOpenGLEnabled(enabled);
}
