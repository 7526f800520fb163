#pragma once
// Turns the broadcast messages of other copies of the application into command lines for the scripts. One per
// instance, held by value; registered with JUCE's message manager while it lives. Message thread only.

#include <juce_events/juce_events.h>

class cDravelBroadcastCallback : public juce::ActionListener
{
public:
    cDravelBroadcastCallback();
    ~cDravelBroadcastCallback() override;
    cDravelBroadcastCallback(const cDravelBroadcastCallback&) = delete;
    cDravelBroadcastCallback& operator=(const cDravelBroadcastCallback&) = delete;

    void actionListenerCallback(const juce::String& message) override;
};
