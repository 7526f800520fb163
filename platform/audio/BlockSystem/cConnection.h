#pragma once
// One directed link of the block graph: who pulls (fTo) from whom (fFrom), and whether the link is awake. A
// sleeping link is not pulled until a wake-up passes through it, which is how silent parts of a graph cost
// nothing per batch.

#include "platform/audio/api/iBlock.h"

#include <cstdint>
#include <string>

namespace Block {

struct cConnection
{
    // The empty record { null, -1, null, -1, awake }.
    cConnection() = default;
    cConnection(iProcessor* from, int32_t fromPort, iProcessor* to, int32_t toPort, bool active = true)
        : fFrom(from), fFromPort(fromPort), fTo(to), fToPort(toPort), fActive(active)
    {}
    // Resolves both ends by port name to their junctions. Strict: an unknown name throws cConnectException
    // ("Unknown port", block path + "." + name). Not strict: that end is left null with port id -1, so callers
    // can probe for optional ports. The blocks must not be null.
    cConnection(iBlock* iFromBlock, const std::string& iFromPortName, iBlock* iToBlock, const std::string& iToPortName,
                bool strict);

    // The same link, whatever its awake flag.
    bool sameLink(const cConnection& other) const
    {
        return fFrom == other.fFrom && fFromPort == other.fFromPort && fTo == other.fTo && fToPort == other.fToPort;
    }

    // Pulled by the receiver.
    iProcessor* fFrom = nullptr;
    int32_t fFromPort = -1;
    // Pulls, and receives the wake-ups.
    iProcessor* fTo = nullptr;
    int32_t fToPort = -1;
    // Written by the rendering thread only.
    bool fActive = true;
};

// Wakes a sleeping connection and forwards one wakeUp to its receiver; an awake (or null) connection stops the
// wake-up there.
void wakeUpConnection(cConnection* connection, int timeStamp);

} // namespace Block
