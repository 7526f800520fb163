#pragma once
// The system's thin thread layer on POSIX threads: a recursive mutex with a scoped lock, an auto-reset event,
// full-barrier atomic operations on 32-bit integers and pointers, and a thread that is created suspended and
// released by start(). The trace facility, the model store and the long-running threads stand on it.

#include <cstdint>
#include <exception>
#include <string>

#include <pthread.h>

namespace VemiThreads {

// A failure of the operating system: the operation's text, a blank and the status in square brackets.
class Exception : public std::exception
{
public:
    Exception(const char* text, int status);
    ~Exception() override = default;
    const char* what() const noexcept override { return fMessage.c_str(); }
    int status() const noexcept { return fStatus; }

private:
    std::string fMessage;
    int fStatus;
};

class Mutex
{
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Recursive: the holding thread may lock again and must unlock as often. Errors are ignored.
    void lock() const { pthread_mutex_lock(&fMutex); }
    bool tryToLock() const { return pthread_mutex_trylock(&fMutex) == 0; }
    void unlock() const { pthread_mutex_unlock(&fMutex); }

private:
    mutable pthread_mutex_t fMutex;
};

class MutexLock
{
public:
    explicit MutexLock(const Mutex& mutex) : fMutex(mutex) { fMutex.lock(); }
    virtual ~MutexLock() { fMutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    const Mutex& fMutex;
};

// Binary auto-reset event for one waiter at a time. A signal with nobody waiting is remembered until the next
// wait; several signals before a wait count as one.
class Event
{
public:
    static constexpr int kWaitForever = 2147483647;

    Event();
    virtual ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    // 0 only tests; kWaitForever waits without limit. True when signalled (and the event is cleared).
    bool timedWait(int ms);

private:
    pthread_mutex_t fMutex;
    pthread_cond_t fCond;
    bool fSignalled = false; // guarded by fMutex
};

// Static operations with a full memory barrier each.
class AtomicInt
{
public:
    static int assign(volatile int* p, int value)
    {
        __atomic_store_n(p, value, __ATOMIC_SEQ_CST);
        return value;
    }
    static int increment(volatile int* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
    static int decrement(volatile int* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
    static int add(volatile int* p, int delta) { return __atomic_add_fetch(p, delta, __ATOMIC_SEQ_CST); }
    static int swap(volatile int* p, int value) { return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST); }
    static bool swapIfEqual(volatile int* p, int expected, int value)
    {
        return __atomic_compare_exchange_n(p, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
};

class AtomicPointerBaseClass
{
public:
    static const void* swap(const void* volatile* slot, const void* value)
    {
        return __atomic_exchange_n(slot, value, __ATOMIC_SEQ_CST);
    }
};

class Runnable
{
public:
    virtual void run() = 0;
    virtual ~Runnable() = default;
};

// Runs run() on its own thread once start() is called. The owner must stop and join a started thread before
// destroying it: the running thread calls run() on this very object.
class Thread : public Runnable
{
public:
    using Id = const void*;

    Thread();
    void run() override {}
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start();
    // -10 to +10; higher priorities never get a smaller share of the processor than lower ones.
    void setPriority(int priority);
    bool timedJoin(int ms) const;
    void join() const { timedJoin(Event::kWaitForever); }
    bool isRunning() const;

    // Milliseconds since the system started. Wraps modulo 2^32 (after ~24.8 days as a signed value), so
    // differences of two readings stay right.
    static int readMsTimer();
    static void sleep(int ms);
    static void yield();
    // Unique among live threads; usable as a map key.
    static Id getCurrentId();

    // The scheduling weight of a priority (100 at priority 0) and the nice value it maps to here.
    static int weightForPriority(int priority);
    static int niceForPriority(int priority);
    // setPriority for the calling thread, whether or not a Thread object runs it.
    static void setCurrentThreadPriority(int priority);

    class Impl;

private:
    Impl* fImpl;
};

} // namespace VemiThreads
