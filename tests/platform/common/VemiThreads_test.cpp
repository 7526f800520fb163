/*
 * Exercises the atomic operations, the event, the exception text, the priority mapping and the
 * millisecond timer, all from a single thread, so it checks return values and state rather than
 * behaviour under contention.
 */
#include "platform/common/VemiThreads.h"

#include <gtest/gtest.h>

using namespace VemiThreads;

TEST(VemiThreadsAtomicInt, OperationsReturnTheDocumentedValues)
{
    volatile int v = 0;
    EXPECT_EQ(AtomicInt::assign(&v, 5), 5);
    EXPECT_EQ(AtomicInt::increment(&v), 6);
    EXPECT_EQ(AtomicInt::decrement(&v), 5);
    // add returns the new value, 5 - 8 = -3, like assign, increment and decrement, whereas swap
    // returns the old one.
    EXPECT_EQ(AtomicInt::add(&v, -8), -3);
    EXPECT_EQ(AtomicInt::swap(&v, 5), -3);
    EXPECT_EQ(v, 5);

    EXPECT_TRUE(AtomicInt::swapIfEqual(&v, 5, 6));
    EXPECT_EQ(v, 6);
    AtomicInt::assign(&v, 7);
    EXPECT_FALSE(AtomicInt::swapIfEqual(&v, 5, 6));
    EXPECT_EQ(v, 7);
}

TEST(VemiThreadsAtomicPointer, SwapReturnsTheOldPointer)
{
    int a = 0, b = 0;
    const void* volatile slot = &a;
    EXPECT_EQ(AtomicPointerBaseClass::swap(&slot, &b), &a);
    EXPECT_EQ(slot, &b);
}

TEST(VemiThreadsEvent, SignalBeforeAZeroWaitIsRememberedOnce)
{
    Event e;
    EXPECT_FALSE(e.timedWait(0));
    e.signal();
    e.signal(); // several signals before a wait count as one
    EXPECT_TRUE(e.timedWait(0));
    // A successful wait uses up the signal, so this second wait finds none.
    EXPECT_FALSE(e.timedWait(0));
    EXPECT_FALSE(e.timedWait(20)); // times out, is no failure
}

TEST(VemiThreadsException, MessageCarriesTheStatus)
{
    Exception x("Error creating thread", 11);
    EXPECT_STREQ(x.what(), "Error creating thread [11]");
    EXPECT_EQ(x.status(), 11);
}

TEST(VemiThreadsPriority, WeightsAndTheirMonotoneNiceMapping)
{
    EXPECT_EQ(Thread::weightForPriority(0), 100);
    EXPECT_EQ(Thread::weightForPriority(-10), 1);
    EXPECT_EQ(Thread::weightForPriority(10), 10000);
    EXPECT_EQ(Thread::niceForPriority(0), 0);
    // A higher priority must not map to a higher nice value, since a low nice value is the
    // stronger one.
    for (int p = -10; p < 10; ++p)
        EXPECT_GE(Thread::niceForPriority(p), Thread::niceForPriority(p + 1)) << p;
    EXPECT_EQ(Thread::niceForPriority(10), -20);
    EXPECT_EQ(Thread::niceForPriority(-10), 19);
}

TEST(VemiThreadsTimer, MillisecondTimerAdvancesWithSleep)
{
    const int t0 = Thread::readMsTimer();
    Thread::sleep(30);
    // Subtracting as unsigned keeps the difference right when the timer wraps past INT_MAX.
    const int elapsed = static_cast<int>(static_cast<unsigned>(Thread::readMsTimer()) - static_cast<unsigned>(t0));
    EXPECT_GE(elapsed, 29);
    EXPECT_LT(elapsed, 5000);
}
