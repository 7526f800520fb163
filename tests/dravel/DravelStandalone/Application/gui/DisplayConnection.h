#pragma once
// The display as the tests need it, asked apart from them: JUCE's X11 declarations clash with the test framework's
// names.

namespace juce {
class Component;
}

// Whether JUCE has opened its connection to the display.
bool displayConnectionOpened();
// The atoms a window manager would have made, so that JUCE offers the close protocol: made before JUCE starts, on
// a connection kept open, since the server forgets its atoms when its last client leaves.
class cWindowManagerAtoms
{
public:
    cWindowManagerAtoms();
    ~cWindowManagerAtoms();
    cWindowManagerAtoms(const cWindowManagerAtoms&) = delete;
    cWindowManagerAtoms& operator=(const cWindowManagerAtoms&) = delete;
    bool made() const { return fDisplay != nullptr; }

private:
    void* fDisplay = nullptr;
};
// Sends the window manager's close to the window and makes the round trip that moves it from the socket into
// Xlib's queue, where JUCE does not look on its own; false without a peer or display.
bool holdACloseInXlibsQueue(juce::Component& window);
