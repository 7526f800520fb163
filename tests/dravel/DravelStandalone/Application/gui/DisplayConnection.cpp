// JUCE's X11 declarations are needed here only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tests/dravel/DravelStandalone/Application/gui/DisplayConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool displayConnectionOpened()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() != nullptr;
}
