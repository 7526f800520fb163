// The GUI side: it may link the GUI-side library and include its modules.
#include "high/High.h"

#include <juce_gui_basics/juce_gui_basics.h>

int gui()
{
    return high();
}
