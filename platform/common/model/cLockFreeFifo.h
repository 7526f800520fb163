#pragma once
// Bounded first-in first-out queue of trivially copyable items (pointers, 8-byte records, bytes) between threads
// that must not block each other. Any number of producers and consumers; no lock, and no allocation after
// construction. Producers reserve cells on one counter and publish them, in reservation order, on a second;
// consumers reserve and release the same way, so a batch of any size costs two compare-and-swaps. The capacity is
// a power of two, so the free-running 32-bit counters map onto cells by a mask and keep doing so as they wrap.
// The FIFO owns the cells, never what items point at. resize and destruction need exclusive access.

#include "platform/common/VemiThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

template <typename T = void*> class cLockFreeFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "items are moved as plain bytes");

public:
    // A capacity that is not a power of two is rounded up to one (at least 1).
    explicit cLockFreeFifo(int capacity) : fCapacity(roundUpToPowerOfTwo(capacity)), fBuffer(new T[fCapacity]()) {}
    cLockFreeFifo(const cLockFreeFifo&) = delete;
    cLockFreeFifo& operator=(const cLockFreeFifo&) = delete;

    // Queues up to n items in order; returns how many fitted (0 when full). Never waits for space.
    int push(int n, const T* source)
    {
        if (n <= 0)
            return 0;
        uint32_t w = fWriteReserved.load(std::memory_order_acquire);
        // The release counter lives on the consumers' cache line. A lower bound of it, kept on the producers' line,
        // gives the same answer whenever it shows room for the whole batch; otherwise (or when it is implausibly
        // old) the counter itself is read, after w, so that a fresh value can only make the room larger than it
        // was when w was current, and the reservation below fails whenever w is no longer current.
        const uint32_t batch = std::min(static_cast<uint32_t>(n), fCapacity);
        uint32_t released = fReadCommittedSeen.load(std::memory_order_acquire);
        for (;;) {
            if (w - released > fCapacity - batch) {
                released = fReadCommitted.load(std::memory_order_acquire);
                fReadCommittedSeen.store(released, std::memory_order_release);
            }
            const int32_t room = static_cast<int32_t>(fCapacity + released - w);
            const int32_t k = std::min<int32_t>(n, room);
            if (k <= 0)
                return 0;
            if (fWriteReserved.compare_exchange_strong(w, w + k)) {
                copyIn(w, source, static_cast<uint32_t>(k));
                // Earlier reservations must become visible first.
                for (uint32_t expected = w; !fWriteCommitted.compare_exchange_strong(expected, w + k); expected = w)
                    VemiThreads::Thread::yield();
                return k;
            }
            VemiThreads::Thread::yield();
        }
    }

    // Takes up to n items in order into destination, or drops them when it is null; returns how many (0 when
    // empty). Never waits for items.
    int pop(int n, T* destination)
    {
        if (n <= 0)
            return 0;
        uint32_t r = fReadReserved.load(std::memory_order_acquire);
        for (;;) {
            const int32_t available = static_cast<int32_t>(fWriteCommitted.load(std::memory_order_acquire) - r);
            const int32_t k = std::min<int32_t>(n, available);
            if (k <= 0)
                return 0;
            if (fReadReserved.compare_exchange_strong(r, r + k)) {
                if (destination != nullptr)
                    copyOut(r, destination, static_cast<uint32_t>(k));
                // Cells are handed back to producers in reservation order.
                for (uint32_t expected = r; !fReadCommitted.compare_exchange_strong(expected, r + k); expected = r)
                    VemiThreads::Thread::yield();
                return k;
            }
            VemiThreads::Thread::yield();
        }
    }

    // Items published and not yet claimed by a consumer.
    int getCount() const
    {
        const uint32_t r = fReadReserved.load(std::memory_order_acquire);
        return static_cast<int32_t>(fWriteCommitted.load(std::memory_order_acquire) - r);
    }

    int getCapacity() const { return static_cast<int>(fCapacity); }

    // New buffer of the given capacity holding the published, unclaimed items in order (as many as fit).
    // Only before the FIFO is shared.
    void resize(int capacity)
    {
        cLockFreeFifo other(capacity);
        const uint32_t end = fWriteCommitted.load();
        for (uint32_t i = fReadReserved.load(); i != end; ++i)
            other.push(1, &fBuffer[i & (fCapacity - 1)]);
        std::swap(fCapacity, other.fCapacity);
        std::swap(fBuffer, other.fBuffer);
        swapCounter(fReadReserved, other.fReadReserved);
        swapCounter(fWriteCommitted, other.fWriteCommitted);
        swapCounter(fReadCommitted, other.fReadCommitted);
        swapCounter(fWriteReserved, other.fWriteReserved);
        swapCounter(fReadCommittedSeen, other.fReadCommittedSeen);
    }

    // Sets all four counters of an empty FIFO to value, so that tests can cross the 2^32 wrap without moving
    // four billion items. Only before the FIFO is shared.
    void startCountersAt(uint32_t value)
    {
        fReadReserved = value;
        fWriteCommitted = value;
        fReadCommitted = value;
        fWriteReserved = value;
        fReadCommittedSeen = value;
    }

private:
    static uint32_t roundUpToPowerOfTwo(int capacity)
    {
        uint32_t c = 1;
        while (c < static_cast<uint32_t>(std::max(capacity, 1)))
            c <<= 1;
        return c;
    }

    static void swapCounter(std::atomic<uint32_t>& a, std::atomic<uint32_t>& b) { b = a.exchange(b.load()); }

    void copyIn(uint32_t first, const T* source, uint32_t k)
    {
        const uint32_t start = first & (fCapacity - 1);
        const uint32_t head = std::min(k, fCapacity - start);
        std::memcpy(static_cast<void*>(fBuffer.get() + start), source, head * sizeof(T));
        std::memcpy(static_cast<void*>(fBuffer.get()), source + head, (k - head) * sizeof(T));
    }

    void copyOut(uint32_t first, T* destination, uint32_t k) const
    {
        const uint32_t start = first & (fCapacity - 1);
        const uint32_t head = std::min(k, fCapacity - start);
        std::memcpy(static_cast<void*>(destination), fBuffer.get() + start, head * sizeof(T));
        std::memcpy(static_cast<void*>(destination + head), fBuffer.get(), (k - head) * sizeof(T));
    }

    // The counters sit on cache lines of their own: producers and consumers each hammer two of them.
    uint32_t fCapacity;           // power of two; changed only by resize
    std::unique_ptr<T[]> fBuffer; // cells: written by the producer that reserved them, read by the consumer that did
    alignas(64) std::atomic<uint32_t> fReadReserved{0};   // items claimed by consumers
    alignas(64) std::atomic<uint32_t> fWriteCommitted{0}; // items published by producers
    alignas(64) std::atomic<uint32_t> fReadCommitted{0};  // items released by consumers; their cells are free
    alignas(64) std::atomic<uint32_t> fWriteReserved{0};  // cells claimed by producers
    std::atomic<uint32_t> fReadCommittedSeen{0};          // an earlier value of fReadCommitted
};
