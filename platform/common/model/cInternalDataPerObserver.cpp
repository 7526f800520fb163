#include "platform/common/model/cInternalDataPerObserver.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/cObjectListeners.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

namespace Model {

namespace {

// The pool's storage is released without running destructors.
static_assert(std::is_trivially_destructible_v<cNotificationItem>);

// The handles whose notifications this thread is delivering, innermost first: an observer may process another
// handle from inside its call.
struct cDeliveringFrame
{
    const cInternalDataPerObserver* handle;
    const cDeliveringFrame* outer;
};
thread_local const cDeliveringFrame* tDelivering = nullptr;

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
      fItems(static_cast<cNotificationItem*>(
          ::operator new(sizeof(cNotificationItem) * static_cast<size_t>(fMaxListeners)))),
      fFifo(fifoCapacity(queued, fMaxListeners)), fDrained(new cNotificationItem*[static_cast<size_t>(fMaxListeners)])
{
    fNotificationItemsFree.reserve(static_cast<size_t>(fMaxListeners));
}

cInternalDataPerObserver::~cInternalDataPerObserver()
{
    for (int i = 0; i < fBuiltItems; ++i) {
        cNotificationItem& item = fItems.get()[i];
        const int id = item.objectId.load();
        if (id == -1)
            continue;
        fStore->monitorRemoveListener(id, this);
        if (cObjectListeners* listeners = fStore->getListeners(id))
            listeners->removeItem(item);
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
        if (fBuiltItems < fMaxListeners) {
            cNotificationItem* item = new (fItems.get() + fBuiltItems++) cNotificationItem;
            item->handle = this;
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

template <typename F> int cInternalDataPerObserver::updatePending(cNotificationItem& item, F change)
{
    int pending = item.pending.load();
    for (;;) {
        // Nothing to change (the common case of a coalesced write): no write to the item's line.
        const int next = change(pending);
        if (next == pending || item.pending.compare_exchange_weak(pending, next))
            return pending;
    }
}

void cInternalDataPerObserver::queue(cNotificationItem& item)
{
    // Queued already (one delivery covers every change until then) or removed: nothing to push. A delivery in
    // progress does not hold the item back.
    const int old = updatePending(item, [](int pending) {
        return (pending & (cNotificationItem::kQueued | cNotificationItem::kRemoved)) != 0
                   ? pending
                   : pending | cNotificationItem::kQueued;
    });
    if ((old & (cNotificationItem::kQueued | cNotificationItem::kRemoved)) == 0) {
        cNotificationItem* p = &item;
        fFifo.push(1, &p);
    }
}

bool cInternalDataPerObserver::retire(cNotificationItem& item)
{
    // Idle: no delivery has the item, and the caller's write lock keeps writers from queuing it.
    const int old = updatePending(item, [](int pending) {
        return pending == cNotificationItem::kIdle ? pending : pending | cNotificationItem::kRemoved;
    });
    if (old == cNotificationItem::kIdle)
        freeItem(item);
    return (old & cNotificationItem::kDelivering) != 0;
}

void cInternalDataPerObserver::awaitDelivery(const cNotificationItem& item) const
{
    for (const cDeliveringFrame* frame = tDelivering; frame != nullptr; frame = frame->outer)
        if (frame->handle == this)
            return;
    // The removal's compare-and-swap read the flag that the delivery set after naming the item, so the item is
    // named here until its call ends, or a later call has begun (the item may have been reused since).
    const uint64_t begun = fDeliveriesBegun.load(std::memory_order_acquire);
    while (fDelivering.load(std::memory_order_acquire) == &item &&
           fDeliveriesBegun.load(std::memory_order_acquire) == begun)
        std::this_thread::yield();
}

int cInternalDataPerObserver::processNotifications()
{
    if (fDrainedNext == fDrainedCount) {
        if (fFifo.getCount() == 0)
            return 0;
        fDrainedNext = fDrainedCount = 0;
    } else if (fDrainedNext > 0) {
        // Left by an observer that threw: they became pending before anything now in the FIFO.
        std::copy(fDrained.get() + fDrainedNext, fDrained.get() + fDrainedCount, fDrained.get());
        fDrainedCount -= fDrainedNext;
        fDrainedNext = 0;
    }
    {
        // The render thread delivers here every batch and must never wait: while a registration is taken or freed
        // elsewhere, the FIFO keeps its changes for the next call.
        const std::unique_lock lock(fHandleLock, std::try_to_lock);
        if (lock.owns_lock())
            while (const int n = fFifo.pop(fMaxListeners - fDrainedCount, fDrained.get() + fDrainedCount))
                fDrainedCount += n;
    }
    struct cFrame
    {
        cDeliveringFrame frame;
        explicit cFrame(const cInternalDataPerObserver* handle) : frame{handle, tDelivering} { tDelivering = &frame; }
        ~cFrame() { tDelivering = frame.outer; }
    } frame(this);
    int delivered = 0;
    while (fDrainedNext < fDrainedCount)
        delivered += deliverQueued(*fDrained[fDrainedNext++]);
    return delivered;
}

int cInternalDataPerObserver::deliverQueued(cNotificationItem& item)
{
    // Named before the flag is set: a removal that sees the flag then finds the item named (awaitDelivery).
    fDeliveriesBegun.store(fDeliveriesBegun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    fDelivering.store(&item, std::memory_order_release);
    // No delivery of the item runs now: the one that queued it again ended before this call began.
    const int old = updatePending(
        item, [](int pending) { return (pending & ~cNotificationItem::kQueued) | cNotificationItem::kDelivering; });
    if ((old & cNotificationItem::kRemoved) != 0) {
        fDelivering.store(nullptr, std::memory_order_release);
        freeItem(item);
        return 0;
    }
    struct cFinish
    {
        cInternalDataPerObserver& handle;
        cNotificationItem& item;
        ~cFinish()
        {
            // The observer is not called again: a removal waiting for this call may go on and destroy it.
            handle.fDelivering.store(nullptr, std::memory_order_release);
            handle.finishDelivery(item);
        }
    } finish{*this, item};
    const int id = item.objectId.load();
    if (id == -1 || item.enabled.load() == 0)
        return 0;
    item.observer->objectChanged(id, item.userId);
    return 1;
}

void cInternalDataPerObserver::finishDelivery(cNotificationItem& item)
{
    const int old = updatePending(item, [](int pending) { return pending & ~cNotificationItem::kDelivering; });
    // Removed and queued again: the FIFO's entry frees it when it is drained.
    if ((old & cNotificationItem::kRemoved) != 0 && (old & cNotificationItem::kQueued) == 0)
        freeItem(item);
}

} // namespace Model
