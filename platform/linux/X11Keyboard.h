#pragma once
// The state of the modifier keys as the X server sees it now, over the process's own display connection.

namespace QIM::Linux {

// Each stands for both keys of its pair (left and right).
enum class eModifierKey
{
    kShift,
    kControl,
    kAlt,
    kSuper
};

// False when there is no display. Takes x11DisplayLock() itself.
bool modifierKeyIsDown(eModifierKey key);

} // namespace QIM::Linux
