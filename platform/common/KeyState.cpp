// The modifier keys' state for the scripts, read from the X11 keymap when a display is open.
#include "platform/common/Alert.h"
#include "platform/linux/X11Keyboard.h"

namespace QIM {

// The keyboard as it is now, both keys of each pair; Command is the Super ("Windows") key here.
bool keyIsDown(eKey key)
{
    switch (key) {
    case kKeyShift:
        return Linux::modifierKeyIsDown(Linux::eModifierKey::kShift);
    case kKeyControl:
        return Linux::modifierKeyIsDown(Linux::eModifierKey::kControl);
    case kKeyOption:
        return Linux::modifierKeyIsDown(Linux::eModifierKey::kAlt);
    case kKeyCommand:
        return Linux::modifierKeyIsDown(Linux::eModifierKey::kSuper);
    default:
        return false;
    }
}

} // namespace QIM
