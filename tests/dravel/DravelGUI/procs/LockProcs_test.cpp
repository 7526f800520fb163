// The named-mutex and resource-lock procs: what a window holds, when it lets go (by name, at the end of the GUI
// cycle, when it closes), keys that alias, and locks another process holds.

#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"

#include <cmath>
#include <future>
#include <limits>

namespace DravelTest {
namespace {

using Diluculum::LuaValueList;

// Gives each test one window and a way to ask, from outside the message thread, whether a named
// mutex is free.
class cLockProcsTest : public cSystemProcsTest
{
protected:
    // Whether a thread other than the message thread takes the named mutex at once.
    static bool otherThreadTakes(const std::string& name)
    {
        // The lock is a temporary that dies inside the lambda, so a successful probe does not keep
        // the mutex. The flag true asks for a try instead of a wait, and get() returns when the
        // probe has finished.
        return std::async(std::launch::async, [name] { return getDravelGlobals()->lockMutex(name, true) != nullptr; })
            .get();
    }
    bool result(cLuaGGUIWindow& window, const std::string& name, LuaValueList args)
    {
        return call(window, name, std::move(args)).at(0).asBoolean();
    }

    // Made after the base fixture has set up its globals and destroyed before they go. It is a
    // pointer so that a test can close the window early.
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

// Without the second argument a lock stays with the window until it is unlocked by name, and is
// not entered in globalLocks(), the set released at the end of a cycle.
TEST_F(cLockProcsTest, MutexesAreHeldUntilUnlocked)
{
    call(*fWindow, "lockMutex", {"m"});
    EXPECT_EQ(fWindow->mutexLocks().count("m"), 1u);
    EXPECT_FALSE(otherThreadTakes("m"));
    // A name the window holds already: false, and the hold stays.
    EXPECT_FALSE(result(*fWindow, "tryLockMutex", {"m"}));
    EXPECT_FALSE(otherThreadTakes("m"));
    call(*fWindow, "unlockMutex", {"m"});
    EXPECT_TRUE(fWindow->mutexLocks().empty());
    EXPECT_TRUE(otherThreadTakes("m"));
    // Unlocking a name the window does not hold does nothing; an exception would fail the test
    // here.
    call(*fWindow, "unlockMutex", {"unknown"});

    EXPECT_TRUE(result(*fWindow, "tryLockMutex", {"n"}));
    EXPECT_FALSE(otherThreadTakes("n"));
    EXPECT_TRUE(fWindow->globalLocks().empty());
}

// A refused try must leave no trace in the window, neither the lock nor its auto-release entry.
TEST_F(cLockProcsTest, ATryOnAMutexAnotherThreadHoldsFails)
{
    // Two signals order the threads: held tells that the mutex is taken, release lets the holder
    // drop it.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        auto lock = getDravelGlobals()->lockMutex("busy", false);
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the window could try before the other thread has the mutex, and succeed.
    held.get_future().wait();
    EXPECT_FALSE(result(*fWindow, "tryLockMutex", {"busy", true}));
    EXPECT_TRUE(fWindow->mutexLocks().empty());
    EXPECT_TRUE(fWindow->globalLocks().empty());
    // Must come before join(): the holder thread waits for it while it has the mutex.
    release.set_value();
    holder.join();
}

TEST_F(cLockProcsTest, AutoReleaseMutexesGoAtTheEndOfTheCycle)
{
    call(*fWindow, "lockMutex", {"auto", true});
    EXPECT_TRUE(result(*fWindow, "tryLockMutex", {"tried", true}));
    call(*fWindow, "lockMutex", {"kept", false});
    EXPECT_FALSE(otherThreadTakes("auto"));
    // Ends the cycle: "auto" and "tried" were taken with the flag and go, while "kept", taken with
    // an explicit false, stays held.
    fWindow->GUIFinish(true);
    EXPECT_TRUE(otherThreadTakes("auto"));
    EXPECT_TRUE(otherThreadTakes("tried"));
    EXPECT_FALSE(otherThreadTakes("kept"));
    EXPECT_TRUE(fWindow->globalLocks().empty());
    // Unlocking drops the name from the auto-release set too.
    call(*fWindow, "lockMutex", {"again", true});
    call(*fWindow, "unlockMutex", {"again"});
    EXPECT_TRUE(fWindow->globalLocks().empty());
}

// The lock must be visible to other processes, which look for it under the name "QIM/" + domain +
// "__" + path, here "QIM/user__a.txt".
TEST_F(cLockProcsTest, ResourceLocksExcludeOtherProcesses)
{
    EXPECT_FALSE(result(*fWindow, "isResourceLocked", {"user", "a.txt"}));
    EXPECT_TRUE(result(*fWindow, "lockResource", {"user", "a.txt"}));
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM/user__a.txt"));
    // The window's own lock counts as locked too.
    EXPECT_TRUE(result(*fWindow, "isResourceLocked", {"user", "a.txt"}));
    // Held already: true without asking the globals again.
    const int calls = fSystemGlobals->fLockCalls;
    EXPECT_TRUE(result(*fWindow, "lockResource", {"user", "a.txt", 500}));
    EXPECT_EQ(fSystemGlobals->fLockCalls, calls);
    call(*fWindow, "unlockResource", {"user", "a.txt"});
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM/user__a.txt"));
    EXPECT_FALSE(result(*fWindow, "isResourceLocked", {"user", "a.txt"}));
}

// Another process's lock is refused whatever timeout is given, and "isResourceLocked" reports it
// although this window holds nothing.
TEST_F(cLockProcsTest, AResourceAnotherProcessHoldsIsRefusedAtOnce)
{
    cLockHolder holder(fShared, "QIM/user__b.txt");
    ASSERT_TRUE(holder.taken());
    // NaN is included because the script's number has to be converted: it must lead to a plain
    // refusal, not to an error.
    for (double timeout : {0.0, std::nan(""), 10.0}) {
        SCOPED_TRACE(timeout);
        EXPECT_FALSE(result(*fWindow, "lockResource", {"user", "b.txt", timeout}));
    }
    EXPECT_FALSE(result(*fWindow, "lockResource", {"user", "b.txt"}));
    EXPECT_TRUE(result(*fWindow, "isResourceLocked", {"user", "b.txt"}));
    // Refused locks leave no entry. One would make the next "lockResource" answer true without
    // asking the globals.
    EXPECT_TRUE(cGUIProcsState::of(*fWindow).systemTables().resourceLocks().empty());
}

// The key joins domain and path with "__": the two pairs below name one entry of the window's table.
TEST_F(cLockProcsTest, KeysThatJoinAlikeShareOneEntry)
{
    // "a__b" with "c" and "a" with "b__c" both give the key "a__b__c".
    EXPECT_TRUE(result(*fWindow, "lockResource", {"a__b", "c"}));
    const int calls = fSystemGlobals->fLockCalls;
    EXPECT_TRUE(result(*fWindow, "lockResource", {"a", "b__c"}));
    EXPECT_EQ(fSystemGlobals->fLockCalls, calls);
    // Unlocking by the second pair releases the lock that was taken by the first, as the other
    // process confirms below.
    call(*fWindow, "unlockResource", {"a", "b__c"});
    EXPECT_TRUE(cGUIProcsState::of(*fWindow).systemTables().resourceLocks().empty());
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM/a__b__c"));
}

// Covers a plain mutex, an auto-release mutex and a resource lock, none of them unlocked and no
// cycle ended.
TEST_F(cLockProcsTest, ClosingTheWindowReleasesEverything)
{
    call(*fWindow, "lockMutex", {"held"});
    call(*fWindow, "lockMutex", {"auto", true});
    EXPECT_TRUE(result(*fWindow, "lockResource", {"user", "c.txt"}));
    // Destroying the window is the one thing that can release the locks here.
    fWindow.reset();
    EXPECT_TRUE(otherThreadTakes("held"));
    EXPECT_TRUE(otherThreadTakes("auto"));
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM/user__c.txt"));
}

// Arguments are counted from 1 without the proc's name, so {"user"} for "lockResource" reports
// argument 2 missing with 1 given.
TEST_F(cLockProcsTest, ArgumentsAreChecked)
{
    const struct
    {
        const char* proc;
        LuaValueList args;
        const char* failure;
    } cases[] = {
        {"lockMutex", {}, "proc lockMutex: argument 1 is missing (0 given)"},
        {"tryLockMutex", {5}, "Type mismatch: 'string' was expected but 'number' was found."},
        {"lockMutex", {"x", "yes"}, "Type mismatch: 'boolean' was expected but 'string' was found."},
        {"unlockMutex", {}, "proc unlockMutex: argument 1 is missing (0 given)"},
        {"lockResource", {"user"}, "proc lockResource: argument 2 is missing (1 given)"},
        {"lockResource", {"user", "d", "1"}, "Type mismatch: 'number' was expected but 'string' was found."},
        {"unlockResource", {"user"}, "proc unlockResource: argument 2 is missing (1 given)"},
        {"isResourceLocked", {"user"}, "proc isResourceLocked: argument 2 is missing (1 given)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        EXPECT_EQ(failure(*fWindow, c.proc, c.args), c.failure);
    }
    // The row with "yes" has a valid mutex name and a bad flag: the flag is checked before the
    // mutex is taken, so nothing is left held.
    EXPECT_TRUE(fWindow->mutexLocks().empty());
}

} // namespace
} // namespace DravelTest
