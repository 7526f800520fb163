// JUCE's X11 declarations are needed here only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tests/dravel/DravelStandalone/Application/gui/DisplayConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool displayConnectionOpened()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() != nullptr;
}

// Through libX11 itself rather than JUCE's loaded symbols, which JUCE's shutdown unloads before this closes.
cWindowManagerAtoms::cWindowManagerAtoms()
{
    ::Display* own = XOpenDisplay(nullptr);
    if (own == nullptr)
        return;
    XInternAtom(own, "WM_PROTOCOLS", False);
    XInternAtom(own, "WM_DELETE_WINDOW", False);
    XSync(own, False);
    fDisplay = own;
}

cWindowManagerAtoms::~cWindowManagerAtoms()
{
    if (fDisplay != nullptr)
        XCloseDisplay(static_cast<::Display*>(fDisplay));
}

bool holdACloseInXlibsQueue(juce::Component& window)
{
    juce::ComponentPeer* peer = window.getPeer();
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return false;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto handle = reinterpret_cast<::Window>(peer->getNativeHandle());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = handle;
    event.xclient.format = 32;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    event.xclient.message_type = x11->xInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.data.l[0] = static_cast<long>(x11->xInternAtom(display, "WM_DELETE_WINDOW", False));
    x11->xSendEvent(display, handle, False, NoEventMask, &event);
    // The round trip a long paint makes: the close lands in Xlib's queue and the socket is left empty.
    x11->xSync(display, False);
    return true;
}
