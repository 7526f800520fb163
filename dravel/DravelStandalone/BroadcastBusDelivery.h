#pragma once
// Joins the process to its user's broadcast bus and brings what arrives to JUCE's message thread: messages go to
// the broadcast listeners (juce::MessageManager::deliverBroadcastMessage, JUCE's own broadcastMessage being
// empty on Linux), launches forwarded by later copies to the launch handler (the application's
// anotherInstanceStarted). The application object owns the one delivery of the process and creates it on the
// message thread; while it lives, broadcastMessage sends on its bus.

#include "platform/linux/BroadcastBus.h"

#include <functional>
#include <memory>
#include <string>

#include <juce_events/juce_events.h>

class cBroadcastBusDelivery
{
public:
    using tLaunchHandler = std::function<void(const juce::String&)>;

    // An empty ownerFolder joins the calling user's bus; otherwise the bus of that folder's owner (the root helper
    // copy passes its "user" folder). A main copy also takes forwarded launches. Null after an ERROR trace when
    // the bus cannot be joined; the application then runs without it.
    static std::unique_ptr<cBroadcastBusDelivery> start(const std::string& ownerFolder, bool mainCopy,
                                                        tLaunchHandler onLaunch);
    // Leaves the bus; what is still on its way to the message thread is not delivered.
    ~cBroadcastBusDelivery();
    cBroadcastBusDelivery(const cBroadcastBusDelivery&) = delete;
    cBroadcastBusDelivery& operator=(const cBroadcastBusDelivery&) = delete;

    // Sends message to every copy on the bus of the process's delivery, this one included. False when the
    // process has no delivery or nobody took it.
    static bool broadcastMessage(const juce::String& message);

private:
    struct cShared;
    explicit cBroadcastBusDelivery(std::shared_ptr<cShared> shared);

    std::shared_ptr<cShared> fShared;
    std::unique_ptr<QIM::cBroadcastBus> fBus;
};
