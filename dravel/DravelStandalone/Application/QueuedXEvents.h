#pragma once
// JUCE reads X events only when the display's socket turns readable. An Xlib call that waits for a reply (as a long
// paint makes) moves whatever has arrived meanwhile into Xlib's own queue, and there it waits for the next event
// to come: on an otherwise quiet display a window manager's close request is never handled. The waker sends the
// window a no-op event while events sit in that queue, so that JUCE's reader runs and drains them. Message thread
// only.

#include <juce_gui_basics/juce_gui_basics.h>

// Sends window a no-op event when X events wait in the queue of JUCE's display; true when it did.
bool wakeQueuedXEvents(juce::Component& window);

// Checks every 50 ms while it lives.
class cQueuedXEventsWaker : private juce::Timer
{
public:
    explicit cQueuedXEventsWaker(juce::Component& window);
    ~cQueuedXEventsWaker() override;

private:
    void timerCallback() override;

    juce::Component& fWindow;
};
