#pragma once
// The listener lists of one observed object, made by the store at the object's first registration and owned by
// its record. The store's write path calls deliver after every change; registrations change through add, remove,
// removeItem and enable. Holding the concrete type keeps the delivery of a write a plain call.

#include "platform/common/model/cListenerLock.h"

#include <atomic>
#include <vector>

namespace Model {

class cStore;
class iObserver;
class cInternalDataPerObserver;
struct cNotificationItem;

class cObjectListeners final
{
public:
    explicit cObjectListeners(cStore& store) : fStore(store) {}
    cObjectListeners(const cObjectListeners&) = delete;
    cObjectListeners& operator=(const cObjectListeners&) = delete;

    // On the writing thread, after a value that differs from the previous one has been installed in object id.
    void deliver(int id);

    // Fills the first hole of the chosen list, or appends.
    void add(cNotificationItem& item, bool direct);
    // The first registration of the handle with userId (and observer, unless it is null), queued list first.
    // Returns the removed item when its observer was being called at that moment (see awaitDelivery), else null.
    const cNotificationItem* remove(cInternalDataPerObserver& handle, int userId, const iObserver* observer);
    void removeItem(cNotificationItem& item);
    void enable(cInternalDataPerObserver& handle, int userId, bool enable, const iObserver* observer);

private:
    // Under fListenerLock.
    cNotificationItem** find(const cInternalDataPerObserver& handle, int userId, const iObserver* observer);
    // True when the item's observer was being called.
    bool unlink(cNotificationItem** entry);
    void queueAll(int id, bool monitored);

    cStore& fStore;
    // Registrations in either list. A write reads it before the lock and skips an object nobody watches any more.
    // Every access is sequentially consistent: a writer installs its value with a sequentially consistent
    // operation (or fence) and then reads the count; a registration counts itself and then fences before its owner
    // reads the value. So either the write sees the registration or the owner's first read sees the write, as the
    // lock alone gave.
    std::atomic<int> fRegistrations{0};
    cListenerLock fListenerLock;
    std::vector<cNotificationItem*> fDirectListeners; // guarded by fListenerLock; null entries are holes
    std::vector<cNotificationItem*> fQueuedListeners; // guarded by fListenerLock; null entries are holes
};

} // namespace Model
