#include "platform/common/model/cInternalDataPerObserver.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Model {

// ---------------------------------------------------------------------------------------------------------------
// Listener lists of one object

void cObjectListeners::deliver(int id)
{
    const cListenerLock::cReadScope hold(fListenerLock);
    const bool monitored = fStore.isMonitored(id);
    try {
        // Observers may add or remove registrations of this object: the length is read again at every step, and
        // an item is not touched once its observer has been called.
        for (size_t i = 0; i < fDirectListeners.size(); ++i) {
            const cNotificationItem* item = fDirectListeners[i];
            if (item == nullptr || item->enabled.load(std::memory_order_relaxed) == 0)
                continue;
            QIM::cScopeTrace scope(monitored, QIM::DEBUG);
            scope("Model set direct notification nr %d", static_cast<int>(i));
            item->observer->objectChanged(id, item->userId);
        }
    } catch (...) {
        // The queued registrations must not lose the change because a direct observer failed.
        queueAll(id, monitored);
        throw;
    }
    queueAll(id, monitored);
}

void cObjectListeners::queueAll(int id, bool monitored)
{
    if (monitored && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
        QIM::trace(QIM::INFO, "Model set queued notifications (%d)", static_cast<int>(fQueuedListeners.size()));
    for (cNotificationItem* item : fQueuedListeners)
        if (item != nullptr && item->objectId.load(std::memory_order_relaxed) != -1 &&
            item->enabled.load(std::memory_order_relaxed) != 0)
            item->handle->queue(*item);
}

void cObjectListeners::add(cNotificationItem& item, bool direct)
{
    const cListenerLock::cWriteScope lock(fListenerLock);
    std::vector<cNotificationItem*>& list = direct ? fDirectListeners : fQueuedListeners;
    const auto hole = std::find(list.begin(), list.end(), nullptr);
    if (hole != list.end())
        *hole = &item;
    else
        list.push_back(&item);
}

cNotificationItem** cObjectListeners::find(const cInternalDataPerObserver& handle, int userId,
                                           const iObserver* observer)
{
    for (std::vector<cNotificationItem*>* list : {&fQueuedListeners, &fDirectListeners})
        for (cNotificationItem*& item : *list)
            if (item != nullptr && item->handle == &handle && item->userId == userId &&
                (observer == nullptr || item->observer == observer))
                return &item;
    return nullptr;
}

void cObjectListeners::unlink(cNotificationItem** entry)
{
    cNotificationItem& item = **entry;
    *entry = nullptr;
    item.objectId.store(-1);
    item.handle->retire(item);
}

void cObjectListeners::remove(cInternalDataPerObserver& handle, int userId, const iObserver* observer)
{
    const cListenerLock::cWriteScope lock(fListenerLock);
    if (cNotificationItem** entry = find(handle, userId, observer))
        unlink(entry);
}

void cObjectListeners::removeItem(cNotificationItem& item)
{
    const cListenerLock::cWriteScope lock(fListenerLock);
    for (std::vector<cNotificationItem*>* list : {&fQueuedListeners, &fDirectListeners}) {
        const auto entry = std::find(list->begin(), list->end(), &item);
        if (entry != list->end()) {
            unlink(&*entry);
            return;
        }
    }
}

void cObjectListeners::enable(cInternalDataPerObserver& handle, int userId, bool enable, const iObserver* observer)
{
    const cListenerLock::cReadScope hold(fListenerLock);
    if (cNotificationItem** entry = find(handle, userId, observer))
        (*entry)->enabled.store(enable ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Observer handle

namespace {

// The smallest power of two above n: the FIFO then holds every item of the pool with room to spare.
int fifoCapacity(bool queued, int maxListeners)
{
    int capacity = 1;
    while (queued && capacity <= maxListeners)
        capacity <<= 1;
    return capacity;
}

} // namespace

cInternalDataPerObserver::cInternalDataPerObserver(std::shared_ptr<cStore> store, iObserver* observer, bool queued,
                                                   int maxListeners)
    : fStore(std::move(store)), fObserver(observer), fQueued(queued),
      fMaxListeners(maxListeners < 0 ? kDefaultMaxListeners : maxListeners),
      fItems(new cNotificationItem[static_cast<size_t>(fMaxListeners)]), fFifo(fifoCapacity(queued, fMaxListeners)),
      fDrained(static_cast<size_t>(fMaxListeners))
{
    fNotificationItemsFree.reserve(static_cast<size_t>(fMaxListeners));
    // Stacked so that the first registrations take the first items.
    for (int i = fMaxListeners - 1; i >= 0; --i) {
        fItems[i].handle = this;
        fNotificationItemsFree.push_back(&fItems[i]);
    }
}

cInternalDataPerObserver::~cInternalDataPerObserver()
{
    for (int i = 0; i < fMaxListeners; ++i) {
        cNotificationItem& item = fItems[i];
        const int id = item.objectId.load();
        if (id == -1)
            continue;
        fStore->monitorRemoveListener(id, this);
        if (iObjectListeners* listeners = fStore->getListeners(id))
            static_cast<cObjectListeners*>(listeners)->removeItem(item);
    }
}

cNotificationItem& cInternalDataPerObserver::takeItem()
{
    {
        const std::lock_guard lock(fHandleLock);
        if (!fNotificationItemsFree.empty()) {
            cNotificationItem* item = fNotificationItemsFree.back();
            fNotificationItemsFree.pop_back();
            return *item;
        }
    }
    QIM_THROW(std::runtime_error(
        std::string("c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners for this observer)")));
}

void cInternalDataPerObserver::freeItem(cNotificationItem& item)
{
    item.objectId.store(-1);
    item.enabled.store(1);
    item.pending.store(cNotificationItem::kIdle);
    item.userId = 0;
    item.observer = nullptr;
    const std::lock_guard lock(fHandleLock);
    fNotificationItemsFree.push_back(&item);
}

void cInternalDataPerObserver::queue(cNotificationItem& item)
{
    int pending = item.pending.load();
    for (;;) {
        if (pending == cNotificationItem::kIdle) {
            if (item.pending.compare_exchange_strong(pending, cNotificationItem::kQueued)) {
                cNotificationItem* p = &item;
                fFifo.push(1, &p);
                return;
            }
        } else if (pending == cNotificationItem::kDelivering) {
            if (item.pending.compare_exchange_strong(pending, cNotificationItem::kChangedWhileDelivering))
                return;
        } else {
            // Queued already (one delivery covers every change until then), or removed.
            return;
        }
    }
}

void cInternalDataPerObserver::retire(cNotificationItem& item)
{
    int pending = item.pending.load();
    for (;;) {
        // Idle: no delivery has the item, and the caller's write lock keeps writers from queuing it.
        if (pending == cNotificationItem::kIdle) {
            freeItem(item);
            return;
        }
        if (item.pending.compare_exchange_strong(pending, cNotificationItem::kRemoved))
            return;
    }
}

int cInternalDataPerObserver::processNotifications()
{
    if (fDrainedNext == fDrainedCount) {
        if (fFifo.getCount() == 0)
            return 0;
        fDrainedNext = fDrainedCount = 0;
    } else if (fDrainedNext > 0) {
        // Left by an observer that threw: they became pending before anything now in the FIFO.
        std::copy(fDrained.begin() + fDrainedNext, fDrained.begin() + fDrainedCount, fDrained.begin());
        fDrainedCount -= fDrainedNext;
        fDrainedNext = 0;
    }
    {
        const std::lock_guard lock(fHandleLock);
        while (const int n = fFifo.pop(fMaxListeners - fDrainedCount, fDrained.data() + fDrainedCount))
            fDrainedCount += n;
    }
    int delivered = 0;
    while (fDrainedNext < fDrainedCount)
        delivered += deliverQueued(*fDrained[static_cast<size_t>(fDrainedNext++)]);
    return delivered;
}

int cInternalDataPerObserver::deliverQueued(cNotificationItem& item)
{
    // Before the call, so that a change made meanwhile queues the item again.
    if (item.pending.exchange(cNotificationItem::kDelivering) == cNotificationItem::kRemoved) {
        freeItem(item);
        return 0;
    }
    struct cFinish
    {
        cInternalDataPerObserver& handle;
        cNotificationItem& item;
        ~cFinish() { handle.finishDelivery(item); }
    } finish{*this, item};
    const int id = item.objectId.load();
    if (id == -1 || item.enabled.load() == 0)
        return 0;
    item.observer->objectChanged(id, item.userId);
    return 1;
}

void cInternalDataPerObserver::finishDelivery(cNotificationItem& item)
{
    int pending = cNotificationItem::kDelivering;
    for (;;) {
        if (pending == cNotificationItem::kDelivering) {
            if (item.pending.compare_exchange_strong(pending, cNotificationItem::kIdle))
                return;
        } else if (pending == cNotificationItem::kChangedWhileDelivering) {
            if (item.pending.compare_exchange_strong(pending, cNotificationItem::kQueued)) {
                cNotificationItem* p = &item;
                fFifo.push(1, &p);
                return;
            }
        } else {
            freeItem(item);
            return;
        }
    }
}

} // namespace Model
