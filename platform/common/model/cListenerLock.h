#pragma once
// The lock of one object's listener lists. A write that changed the object holds it for reading while it calls
// the direct observers and queues the others, so several threads may deliver changes of one object at once; a
// registration change holds it for writing, so that a removal waits until no other thread is calling the object's
// observers.
//
// Observers may change registrations from inside their call, of their own object or of any other. A thread that
// asks for the write lock while it holds read locks (it is delivering) lets go of all of them first and takes them
// back afterwards: two threads doing so for one object, or for each other's objects, would otherwise wait for each
// other forever. It is not touching any list while it waits, so no delivery loses anything by it. A removal
// therefore does not wait for a thread that is itself inside an observer of the removed registration and waiting
// to change registrations: that wait could never end.
//
// A reader that already holds a read lock passes writers that are only waiting (nested deliveries must not queue
// behind a writer that waits for their own outer delivery); other readers let waiting writers go first.

#include <atomic>
#include <cstdint>

namespace Model {

class cListenerLock
{
public:
    cListenerLock() = default;
    cListenerLock(const cListenerLock&) = delete;
    cListenerLock& operator=(const cListenerLock&) = delete;

    // A read hold of the calling thread; the thread's holds form a stack of these scopes.
    class cReadScope
    {
    public:
        explicit cReadScope(cListenerLock& lock) : fLock(lock), fOuter(tHolds)
        {
            fLock.lockRead(fOuter != nullptr);
            tHolds = this;
        }
        ~cReadScope()
        {
            tHolds = fOuter;
            fLock.unlockRead();
        }
        cReadScope(const cReadScope&) = delete;
        cReadScope& operator=(const cReadScope&) = delete;

    private:
        friend class cListenerLock;
        cListenerLock& fLock;
        cReadScope* const fOuter;
    };

    class cWriteScope
    {
    public:
        explicit cWriteScope(cListenerLock& lock) : fLock(lock)
        {
            for (cReadScope* hold = tHolds; hold != nullptr; hold = hold->fOuter)
                hold->fLock.unlockRead();
            fLock.lockWrite();
        }
        ~cWriteScope()
        {
            fLock.unlockWrite();
            for (cReadScope* hold = tHolds; hold != nullptr; hold = hold->fOuter)
                hold->fLock.lockRead(true);
        }
        cWriteScope(const cWriteScope&) = delete;
        cWriteScope& operator=(const cWriteScope&) = delete;

    private:
        cListenerLock& fLock;
    };

private:
    static constexpr uint32_t kWriter = 0x80000000u;

    void lockRead(bool nested)
    {
        for (;;) {
            uint32_t state = fState.load();
            if ((state & kWriter) != 0) {
                fState.wait(state);
                continue;
            }
            if (!nested) {
                const uint32_t waiting = fWaitingWriters.load();
                if (waiting != 0) {
                    fWaitingWriters.wait(waiting);
                    continue;
                }
            }
            if (fState.compare_exchange_weak(state, state + 1))
                return;
        }
    }

    void unlockRead()
    {
        if (fState.fetch_sub(1) == 1 && fWaitingWriters.load() != 0)
            fState.notify_all();
    }

    void lockWrite()
    {
        fWaitingWriters.fetch_add(1);
        for (;;) {
            uint32_t state = 0;
            if (fState.compare_exchange_strong(state, kWriter))
                break;
            fState.wait(state);
        }
        if (fWaitingWriters.fetch_sub(1) == 1)
            fWaitingWriters.notify_all();
    }

    void unlockWrite()
    {
        fState.store(0);
        fState.notify_all();
    }

    // Every operation is sequentially consistent: a reader's test of fWaitingWriters and a writer's increment of
    // it must not both miss the other's change of fState.
    std::atomic<uint32_t> fState{0};          // read holds, or kWriter while a writer holds the lock
    std::atomic<uint32_t> fWaitingWriters{0}; // writers waiting for the readers to leave

    // The calling thread's read holds, innermost first; each scope lives on its thread's stack.
    static inline thread_local cReadScope* tHolds = nullptr;
};

} // namespace Model
