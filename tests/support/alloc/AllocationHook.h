#pragma once
// Counts the heap allocations and blocking mutex locks of chosen threads, so that a test can show that a real-time
// path neither allocates nor waits for a lock. Under a sanitizer the runtime's malloc hooks see every allocation
// (operator new included); without one the library replaces glibc's malloc family and forwards to it. Blocking
// locks are counted by replacements of pthread_mutex_lock, its timed and clocked forms and the pthread_rwlock read and
// write locks (std::shared_mutex among them) that forward to the next definition (libc's or the sanitizer's).
// Spin locks built on atomics are not seen.
// Linking the library changes nothing for threads that are not armed. ThreadSanitizer's runtime does not report
// aligned allocations (aligned_alloc, posix_memalign, aligned operator new) to its hooks.

#include <atomic>

namespace DravelTest {

// What the armed threads did; several threads may share one tally.
struct cAllocationTally
{
    std::atomic<long> fAllocations{0};
    // The size in bytes of the largest of them.
    std::atomic<long> fLargestAllocation{0};
    // Blocking locks of mutexes and read-write locks; try-locks do not count.
    std::atomic<long> fMutexLocks{0};
};

// Counts into `tally` every allocation and blocking lock of the calling thread until disarmed; arming again
// replaces the tally.
void armAllocationCount(cAllocationTally& tally);
void disarmAllocationCount();

// Arms the constructing thread for its lifetime.
class cScopedAllocationCount
{
public:
    explicit cScopedAllocationCount(cAllocationTally& tally) { armAllocationCount(tally); }
    ~cScopedAllocationCount() { disarmAllocationCount(); }
    cScopedAllocationCount(const cScopedAllocationCount&) = delete;
    cScopedAllocationCount& operator=(const cScopedAllocationCount&) = delete;
};

} // namespace DravelTest
