#pragma once
// A thread-safe pool of reusable objects that grows on demand and never shrinks. acquireOrCreate lends a free
// object (the lowest index first) or constructs a new one; the returned handle gives the object back when it
// is reset or destroyed. Objects keep whatever state their last user left and live as long as the pool, which
// waits in its destructor until every lent object has come back.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <typename T> class cObjectPool
{
public:
    using tDeleter = std::function<void(T*)>;
    using tHandle = std::unique_ptr<T, tDeleter>;

    cObjectPool() = default;
    cObjectPool(const cObjectPool&) = delete;
    cObjectPool& operator=(const cObjectPool&) = delete;

    ~cObjectPool()
    {
        {
            std::unique_lock<std::mutex> lock(fLock);
            fReturned.wait(lock, [this] { return fTakenOut == 0; });
        }
        while (!fObjects.empty())
            fObjects.pop_front();
    }

    // The arguments are used only when a new object is made; a pooled object is handed out as it is. The lock
    // is held during construction, so a slow construction delays every other user of this pool.
    template <typename... tArgs> tHandle acquireOrCreate(tArgs&&... args)
    {
        std::lock_guard<std::mutex> lock(fLock);
        size_t index = 0;
        while (index < fAvailable.size() && !fAvailable[index])
            ++index;
        if (index < fAvailable.size()) {
            fAvailable[index] = false;
        } else {
            fObjects.emplace_back(std::forward<tArgs>(args)...);
            try {
                fAvailable.push_back(false);
            } catch (...) {
                fObjects.pop_back();
                throw;
            }
        }
        ++fTakenOut;
        return tHandle(&fObjects[index], [this, index](T*) { giveBack(index); });
    }

    size_t poolSize() const
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fObjects.size();
    }

    size_t currentlyTakenOut() const
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fTakenOut;
    }

private:
    // Notified under the lock: once the destructor sees the last object back it destroys fReturned, which a
    // notification sent after unlocking could still be touching.
    void giveBack(size_t index)
    {
        std::lock_guard<std::mutex> lock(fLock);
        fAvailable[index] = true;
        --fTakenOut;
        fReturned.notify_one();
    }

    mutable std::mutex fLock;
    std::deque<T> fObjects;            // guarded by fLock; a deque keeps addresses stable while it grows at the end
    std::deque<bool> fAvailable;       // guarded by fLock; same index as fObjects, true while the object is in the pool
    std::condition_variable fReturned; // serves only the destructor's wait
    size_t fTakenOut = 0;              // guarded by fLock
};
