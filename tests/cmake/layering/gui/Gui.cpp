// The GUI side: it may link the GUI-side library and include its modules.
#include "high/High.h"
#include "impl/Impl.h" // planted: utils links the implementation privately
#include "utils/Utils.h"

#include <juce_gui_basics/juce_gui_basics.h>

int gui()
{
    return high();
}
