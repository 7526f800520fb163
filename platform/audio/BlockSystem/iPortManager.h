#pragma once
// A block's table of ports, as other blocks, containers and the engine reach it.

#include "platform/audio/BlockSystem/cConnection.h"

#include <string>
#include <vector>

namespace Block {

class iPortManager
{
public:
    // Registers the port: names are unique within a block (cConnectException "Port already registred"); input ids
    // are below 1000, outputs from 1000 up. slot is the address of the block's pointer for that port (null for a
    // container's own ports); the default connection between block and junction is made here.
    virtual void registerPort(cConnection** slot, const std::string& iPortName, int id, int channels) = 0;
    // Files the record at its receiving end (and, through connectBack, at its sending end). Give it to the manager
    // of the receiving processor. A record arriving at a junction wakes the junction's readers, so that a chain
    // asleep on earlier silence hears the new source.
    virtual void connect(cConnection& connection) = 0;
    // Removes the record from its receiving end and its sending end; false, nothing changed, when the receiving
    // junction does not hold it.
    virtual bool disconnect(cConnection& connection) = 0;
    // In registration order.
    virtual const std::vector<int>& getPortIds() = 0;
    // -1 when no port has that name.
    virtual int getPortId(const std::string& name) = 0;
    // The path-qualified name when full; empty for an unregistered id.
    virtual const std::string& getPortName(int id, bool full) = 0;
    // -1 for an unregistered id.
    virtual int getPortChannels(int id) = 0;
    // The records arriving at the junction; empty for an unregistered id.
    virtual const std::vector<cConnection>& getConnections(int id) = 0;
    // The junction; null for an unregistered id.
    virtual iProcessor* getProcessor(int id) = 0;
    virtual ~iPortManager() = default;
};

} // namespace Block
