#include "platform/common/Alert.h"
#include "platform/linux/X11Display.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace QIM {

namespace {

bool keycodeIsDown(Display* display, const char keys[32], KeySym symbol)
{
    KeyCode code = XKeysymToKeycode(display, symbol);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

} // namespace

// The keyboard as it is now, both keys of each pair; Command is the Super ("Windows") key here.
bool keyIsDown(eKey key)
{
    KeySym left = 0, right = 0;
    switch (key) {
    case kKeyShift:
        left = XK_Shift_L, right = XK_Shift_R;
        break;
    case kKeyControl:
        left = XK_Control_L, right = XK_Control_R;
        break;
    case kKeyOption:
        left = XK_Alt_L, right = XK_Alt_R;
        break;
    case kKeyCommand:
        left = XK_Super_L, right = XK_Super_R;
        break;
    default:
        return false;
    }

    std::lock_guard<std::mutex> lock(Linux::x11DisplayLock());
    Display* display = Linux::x11Display();
    if (display == nullptr)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return keycodeIsDown(display, keys, left) || keycodeIsDown(display, keys, right);
}

} // namespace QIM
