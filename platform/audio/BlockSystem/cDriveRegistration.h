#pragma once
// What a driven block keeps of its drive registration: it registers in the block's constructor (band base +
// 1000 x priority) and removes itself in the destructor, and it switches the block's drive-list entry only when
// the block's wish changes. It holds the key, never a pointer into the manager's tables. The drive list keeps its
// copy until the next rebuild, so a driven block may be destroyed only while the current list does not hold it.

#include "platform/audio/api/cDriveManager.h"

#include <cstdint>

namespace Block {

class cDriveRegistration
{
public:
    // Registers processor; with a null manager nothing is registered and setEnabled does nothing.
    cDriveRegistration(pDriveManager manager, int32_t base, int32_t priority, iProcessor* processor);
    cDriveRegistration(const cDriveRegistration&) = delete;
    cDriveRegistration& operator=(const cDriveRegistration&) = delete;
    ~cDriveRegistration();

    // Render side: asks the manager to switch the entry only when on differs from the recorded state.
    void setEnabled(bool on);
    // Render side, from the block's prepare: a rebuild follows and lists every entry active again.
    void prepared() { fEnabled = true; }

    bool isEnabled() const { return fEnabled; }
    // -1 without a manager.
    int32_t getKey() const { return fKey; }

private:
    pDriveManager fManager;
    int32_t fKey = -1;
    // What the block last asked for; owned by the rendering thread once the graph is handed over.
    bool fEnabled = true;
};

} // namespace Block
