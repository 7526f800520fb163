// VemiThreads on real threads: thread start, join and priorities, the recursive mutex, and events.

#include "platform/common/VemiThreads.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace VemiThreads;

namespace {

// Runs until released, so tests can observe a thread that is inside run().
class cGatedThread : public Thread
{
public:
    void run() override
    {
        // Linux keeps the nice value per thread, so it is read here, on the thread itself, with
        // its own thread id. It is stored before fEntered, so a test that has seen fEntered reads
        // the final value.
        fNice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
        fEntered.store(true);
        // Some tests signal right after start(), perhaps before this wait begins, so they rely on
        // the event keeping a signal until someone waits.
        fGate.timedWait(Event::kWaitForever);
        fRan.store(true);
        if (fThrow)
            throw std::runtime_error("ends the thread quietly");
    }
    Event fGate;
    std::atomic<bool> fEntered{false};
    std::atomic<bool> fRan{false};
    std::atomic<int> fNice{0};
    // A plain bool, so it has to be set before start().
    bool fThrow = false;
};

class cCountingThread : public Thread
{
public:
    explicit cCountingThread(std::atomic<int>& runs) : fRuns(runs) {}
    void run() override { ++fRuns; }
    std::atomic<int>& fRuns;
};

} // namespace

TEST(VemiThreadsThread, NeverStartedThreadIsDestroyedWithoutRunning)
{
    std::atomic<int> runs{0};
    {
        cCountingThread t(runs);
        EXPECT_FALSE(t.isRunning());
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(VemiThreadsThread, JoinRulesWhileRunningAndAfterTheEnd)
{
    cGatedThread t;
    t.start();
    // start() may return before run() is entered; without this wait the checks below could look at
    // a thread that has not got there yet.
    while (!t.fEntered.load())
        Thread::yield();
    // The gate is still closed, so neither a poll with 0 nor a wait of 10 can see the end.
    EXPECT_FALSE(t.timedJoin(0));
    EXPECT_TRUE(t.isRunning());
    EXPECT_FALSE(t.timedJoin(10));

    t.fGate.signal();
    t.join();
    EXPECT_TRUE(t.fRan.load());
    // The end stays recorded for every later join.
    EXPECT_TRUE(t.timedJoin(0));
    t.join();
    EXPECT_TRUE(t.timedJoin(0));
    EXPECT_FALSE(t.isRunning());
}

TEST(VemiThreadsThread, ExceptionFromRunEndsTheThreadQuietly)
{
    cGatedThread t;
    t.fThrow = true;
    t.start();
    t.fGate.signal();
    // The time limit turns a thread that never ends into a failed check instead of a hanging test.
    EXPECT_TRUE(t.timedJoin(5000));
}

TEST(VemiThreadsThread, SetPriorityNeverFailsForLackOfPrivilege)
{
    cGatedThread t;
    // Raising a priority may need a privilege the test user lacks; the call must then carry on
    // without throwing.
    for (int p : {-10, -3, 0, 3, 10})
        EXPECT_NO_THROW(t.setPriority(p)) << p;
    t.start();
    t.fGate.signal();
    t.join();
}

TEST(VemiThreadsThread, LowPriorityIsApplied)
{
    cGatedThread t;
    t.setPriority(-10); // lowering a priority needs no privilege
    t.start();
    while (!t.fEntered.load())
        Thread::yield();
    // 19 is the weakest nice value on Linux.
    EXPECT_EQ(t.fNice.load(), 19);
    t.fGate.signal();
    t.join();
}

TEST(VemiThreadsMutex, RecursiveLockBlocksOtherThreadsUntilFullyUnlocked)
{
    Mutex m;
    m.lock();
    m.lock();

    std::atomic<int> result{-1};
    // The attempt has to come from another thread, since the owner of a recursive mutex could lock
    // it again and would always succeed. Joining before the load makes the result final.
    auto tryFromOtherThread = [&] {
        class cTry : public Thread
        {
        public:
            cTry(Mutex& m, std::atomic<int>& r) : fM(m), fR(r) {}
            void run() override
            {
                const bool taken = fM.tryToLock();
                if (taken)
                    fM.unlock();
                fR.store(taken ? 1 : 0);
            }
            Mutex& fM;
            std::atomic<int>& fR;
        } t(m, result);
        t.start();
        t.join();
        return result.load();
    };

    EXPECT_EQ(tryFromOtherThread(), 0);
    // Two locks need two unlocks: after this one the mutex is still held once, so the other thread
    // must fail again.
    m.unlock();
    EXPECT_EQ(tryFromOtherThread(), 0);
    m.unlock();
    EXPECT_EQ(tryFromOtherThread(), 1);
}

TEST(VemiThreadsMutex, CountersStayExactUnderContention)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    Mutex m;
    long plain = 0;
    volatile int atomic = 0;

    class cWorker : public Thread
    {
    public:
        cWorker(Mutex& m, long& plain, volatile int& atomic) : fM(m), fPlain(plain), fAtomic(atomic) {}
        void run() override
        {
            for (int i = 0; i < kRounds; ++i) {
                // fPlain has no protection but this lock; without it, increments from two threads
                // could overlap and the total would fall short of 4 * 20000 = 80000.
                MutexLock lock(fM);
                ++fPlain;
                AtomicInt::increment(&fAtomic);
            }
        }
        Mutex& fM;
        long& fPlain;
        volatile int& fAtomic;
    };

    cWorker* workers[kThreads];
    for (auto& w : workers) {
        w = new cWorker(m, plain, atomic);
        w->start();
    }
    for (auto* w : workers) {
        // The join must come before the delete, because run() uses the object's members until it
        // ends.
        w->join();
        delete w;
    }
    EXPECT_EQ(plain, long(kThreads) * kRounds);
    EXPECT_EQ(atomic, kThreads * kRounds);
}

TEST(VemiThreadsEvent, WakesAWaiterOnAnotherThread)
{
    Event e;
    std::atomic<bool> woke{false};
    class cWaiter : public Thread
    {
    public:
        cWaiter(Event& e, std::atomic<bool>& w) : fE(e), fW(w) {}
        // Stores what timedWait() returned, so the test checks the reported result and not just
        // that the thread came back.
        void run() override { fW.store(fE.timedWait(Event::kWaitForever)); }
        Event& fE;
        std::atomic<bool>& fW;
    } t(e, woke);
    t.start();
    // Gives the other thread time to be waiting already when the signal comes.
    Thread::sleep(10);
    e.signal();
    t.join();
    EXPECT_TRUE(woke.load());
}
