// Off the GUI side, with a link its row does not declare.
#include "low/Low.h"

#include <juce_events/juce_events.h> // planted: a GUI-side module off the GUI side

int plain()
{
    return low();
}
