#pragma once
// The registry of the processors the engine drives once per batch, highest key first; one per plug-in instance,
// shared by the engine, the window and every block. Builders register and remove from any thread; the engine
// rebuilds the drive list in its prepare and, while rendering, touches only the list (driving it and switching
// its entries with setEnabled).

#include "platform/audio/api/iBlock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Block {

// The bases of the drive bands; driven blocks of the first band add 1000 x their "driverprio".
inline constexpr int32_t kDriveBaseGain = 40001;
inline constexpr int32_t kDriveBaseSplit = 60001;
inline constexpr int32_t kDriveBaseSource = 80001;

struct cDriveEntry
{
    bool fActive = true;
    // Position in the drive list; -1 until a rebuild lists the registration.
    int32_t fIndex = -1;
    // Not owned.
    iProcessor* fProcessor = nullptr;
};

class cDriveManager
{
public:
    // Registers processor under base + the next serial whose key no registration holds and returns that key; the
    // entry starts active.
    int32_t addProcessor(int32_t base, iProcessor* processor);
    // Forgets the registration of key (nothing when there is none). The drive list keeps its copy until the next
    // rebuild, so a processor must stay alive until the engine has rebuilt without it.
    void removeProcessor(int32_t key);
    // Render side: switches the drive-list entry of key; nothing while the registration is not listed.
    void setEnabled(int32_t key, bool on);
    // Lists every registration, greatest key first, each active again.
    void rebuild();
    // The same, listing only registrations whose processor is in keep (sorted by std::less): the engine passes the
    // processors of the root it holds, so that blocks of a graph still being built, or of one already handed
    // back, are never driven.
    void rebuild(const std::vector<const iProcessor*>& keep);
    // The registered processors, sorted by std::less, into out (cleared first).
    void getRegisteredProcessors(std::vector<const iProcessor*>& out);

    // Render side: the list as of the last rebuild.
    const std::vector<cDriveEntry>& getDriveList() const { return fDriveList; }

private:
    // Lists the registrations of keep's processors, or all of them when keep is null.
    void rebuildListing(const std::vector<const iProcessor*>* keep);

    // Serialises registration, removal and rebuild.
    std::mutex fBuildMutex;
    // Guarded by fBuildMutex.
    int32_t fNextSerial = 0;
    std::map<int32_t, cDriveEntry> fRegistrations;
    // Written only by rebuild; read and switched by the thread that renders (which also runs rebuild).
    std::vector<cDriveEntry> fDriveList;
    // The keys of fDriveList, descending, so that setEnabled finds a listed key without fRegistrations.
    std::vector<int32_t> fDriveKeys;
};

} // namespace Block
