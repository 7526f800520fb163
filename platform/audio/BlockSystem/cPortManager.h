#pragma once
// The port table of one block: it owns the block's junctions and keeps every connection record filed at both of
// its ends. Built and rewired on the thread that builds the graph; the renderer only pulls through it. When it
// goes (with its block), it detaches every connection that crosses to another block, so no surviving junction
// pulls, wakes or re-files through freed memory.

#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iPortManager.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Block {

class cPortManager : public iPortManager
{
public:
    // The block owns the manager; the manager keeps this plain pointer back.
    explicit cPortManager(iBlock* owner);
    cPortManager(const cPortManager&) = delete;
    cPortManager& operator=(const cPortManager&) = delete;
    ~cPortManager() override;

    void registerPort(cConnection** slot, const std::string& iPortName, int id, int channels) override;
    void connect(cConnection& connection) override;
    bool disconnect(cConnection& connection) override;
    const std::vector<int>& getPortIds() override { return fPortIds; }
    int getPortId(const std::string& name) override;
    const std::string& getPortName(int id, bool full) override;
    int getPortChannels(int id) override;
    const std::vector<cConnection>& getConnections(int id) override;
    iProcessor* getProcessor(int id) override;

    // Files the record at its sending end.
    void connectBack(cConnection* connection);
    // Removes the record from its sending end; false when that end did not hold it.
    bool disconnectBack(cConnection* connection);

    // Room for `extra` more sources at the junction of id (none for an unregistered id), so that connecting them
    // takes no memory; records that move are filed again at their senders.
    void reserveSources(int id, size_t extra);

    // The junction of id; null for an unregistered id.
    cPortData* getPortData(int id);
    // Detaches every connection that crosses to another manager, at both ends. The block calls it as it goes,
    // while its connection records still exist; afterwards the manager refers to nobody and nobody to it.
    void detachAll();

    // The manager of a junction, or of the block a processor is; null for null or a foreign manager type.
    static cPortManager* managerOf(iProcessor* processor);

    // Null once detachAll has run.
    iBlock* fOwner = nullptr;
    std::vector<int32_t> fPortIds;
    std::map<int32_t, cPortData> fPorts;
    // The block's pointer for each port id, for ports registered with a slot.
    std::map<int32_t, cConnection**> fSlots;

private:
    bool isOwnBlock(const iProcessor* processor) const;
    bool isOwnJunction(iProcessor* processor);
    // Neither this block nor one of its junctions.
    bool isForeign(iProcessor* processor);
    cConnection* inputRecord(int32_t id);
    cConnection** outputSlot(int32_t id);
};

} // namespace Block
