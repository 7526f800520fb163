/*
 * Maps any integer to a style that a reboot can act on, testing the alias before the range.
 */
#include "platform/PlugWrap/PlugWrapTypes.h"

namespace PlugWrap {

eRebootStyle normaliseRebootStyle(int style) noexcept
{
    if (style == eRebootFreshAlias)
        return eRebootFresh;
    if (style >= eRebootNone && style <= eRebootRescanKeepState)
        return static_cast<eRebootStyle>(style);
    return eRebootKeepState;
}

} // namespace PlugWrap
