#pragma once
// The view handed to the host's editor. It holds the real view by shared pointer, so that the view behind it can be
// swapped (a reboot makes a new one) while the editor keeps the same object, and it tells its owner when the
// editor deletes it. Without a view (a core that made none) every operation does nothing. Message thread only.

#include "platform/PlugWrap/PlugWrap.h"

#include <memory>
#include <string>
#include <vector>

// Told when the editor deletes its cGUIProxy. No virtual destructor: nobody deletes through this interface.
class iGUIProxyCallbacks
{
public:
    virtual void guiDeleted() = 0;
};

class cGUIProxy : public PlugWrap::iGUI
{
public:
    explicit cGUIProxy(iGUIProxyCallbacks* callbacks) : fCallbacks(callbacks) {}
    // Tells the callbacks first, then lets the view go.
    ~cGUIProxy() override;
    cGUIProxy(const cGUIProxy&) = delete;
    cGUIProxy& operator=(const cGUIProxy&) = delete;

    const std::shared_ptr<PlugWrap::iGUI>& getGUI() const { return fGUI; }
    void setGUI(std::shared_ptr<PlugWrap::iGUI> gui) { fGUI = std::move(gui); }
    // The owner forgets itself here when it goes before the editor.
    void setCallbacks(iGUIProxyCallbacks* callbacks) { fCallbacks = callbacks; }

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

private:
    iGUIProxyCallbacks* fCallbacks; // not owned
    std::shared_ptr<PlugWrap::iGUI> fGUI;
};
