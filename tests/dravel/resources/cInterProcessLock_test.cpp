// Inter-process and resource locks against a lock held by another process (the lock-holder helper), with the
// shared lock folder in a fresh folder of the test.

#include "dravel/resources/cInterProcessLock.h"

#include "platform/common/LogUtils.h"
#include "tests/support/LockFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace DravelTest;
namespace sfs = std::filesystem;

// Pits the test process against a cLockHolder or otherProcessTakes, which compete for the same
// lock name in the same shared folder. The cases run from the mapping of resource names to lock
// names, through timeouts, nesting and copied handles, to the owners and modes of what lies on
// disk. A lock name is also a path below fShared, so several cases look at the lock file itself.
// Cases that need a second user run as root and are skipped otherwise.
TEST(CreateFileResourceId, Table)
{
    // Escaping works byte by byte as "%" and two lowercase hex digits, so a two-byte UTF-8
    // character gives two escapes. "%" is escaped too, which keeps different names from ending in
    // the same id. The entry with a NUL passes its length 3, since the literal alone would end at
    // "a".
    const std::pair<std::string, std::string> cases[] = {
        {"Drums/Kit 1.wav", "Drums%2fKit 1.wav"},
        {"a:b", "a%3ab"},
        {"\xc3\xa9", "%c3%a9"},
        {"", ""},
        {"-+.()_ AZaz09", "-+.()_ AZaz09"},
        {std::string("a\0b", 3), "a%00b"},
        {"..", ".."},
        {"%\x7f~", "%25%7f%7e"},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(createFileResourceId(name), id) << name;
    // The slash after "QIM" is a real folder level; the one in the resource name becomes "%2f" and
    // cannot add another.
    EXPECT_EQ(resourceLockName("app", "Drums/Kit 1.wav"), "QIM/app__Drums%2fKit 1.wav");
}

class InterProcessLock : public cLockFixture
{};

TEST_F(InterProcessLock, HeldElsewhereTimeoutsAndRelease)
{
    cLockHolder holder(fShared, "QIM/app__x");
    ASSERT_TRUE(holder.taken());
    cInterProcessLock lock("QIM/app__x");

    // A timeout of 0 tries without waiting; 50 ms only allows for a slow machine.
    auto start = tClock::now();
    EXPECT_FALSE(lock.enter(0));
    EXPECT_LT(DravelTest::msSince(start), 50);

    // A timed wait must last its full 100 ms before it gives up; the upper bound leaves 100 ms for
    // waking late.
    start = tClock::now();
    EXPECT_FALSE(lock.enter(100));
    const long waited = DravelTest::msSince(start);
    EXPECT_GE(waited, 100);
    EXPECT_LE(waited, 200);

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder.release();
    });
    // -1 waits without limit. The clock starts after the releaser thread, whose 150 ms sleep may
    // already be under way, so only 100 ms are demanded.
    start = tClock::now();
    EXPECT_TRUE(lock.enter(-1));
    EXPECT_GE(DravelTest::msSince(start), 100);
    releaser.join();
    lock.exit();
}

TEST_F(InterProcessLock, NestedEntersNeedAsManyExits)
{
    cInterProcessLock lock("nested");
    ASSERT_TRUE(lock.enter(0));
    ASSERT_TRUE(lock.enter(0));
    lock.exit();
    // Two enters less one exit leave one level, so the lock still counts as held for other
    // processes.
    EXPECT_FALSE(otherProcessTakes(fShared, "nested"));
    lock.exit();
    EXPECT_TRUE(otherProcessTakes(fShared, "nested"));
    // A third exit has no enter left to match and ends in an error instead of being ignored.
    EXPECT_EQ(errorOf([&] { lock.exit(); }), "Error - must throw a std::exception derived object");
}

TEST_F(InterProcessLock, ResourceLocksAndTheirTrace)
{
    EXPECT_FALSE(fInstance->isResourceLocked("app", "Drums/Kit 1.wav"));
    // Asking whether a resource is locked must leave nothing held, or the other process would fail
    // here.
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM/app__Drums%2fKit 1.wav"));

    pResourceLock held = fInstance->lockResource("app", "Drums/Kit 1.wav", 0);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM/app__Drums%2fKit 1.wav"));
    // Copies of the handle share one hold: dropping the first keeps the lock, and only the reset
    // of the last one frees it for the holder below.
    pResourceLock copy = held;
    held.reset();
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM/app__Drums%2fKit 1.wav"));
    copy.reset();

    cLockHolder holder(fShared, "QIM/app__Drums%2fKit 1.wav");
    ASSERT_TRUE(holder.taken());
    EXPECT_TRUE(fInstance->isResourceLocked("app", "Drums/Kit 1.wav"));
    cTraceCapture trace;
    // Tracing is on for this one call only, so the counts below belong to a single attempt. The
    // attempt returns null, yet it builds and destroys a lock object, which gives one line for
    // each.
    QIM::verboseTracing(true, false);
    EXPECT_EQ(fInstance->lockResource("app", "Drums/Kit 1.wav", 0), nullptr);
    QIM::verboseTracing(false, false);
    const auto made = trace.linesContaining("QIM/app__Drums%2fKit 1.wav (not taken)");
    const auto killed = trace.linesContaining("): killed: (not taken)");
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(killed.size(), 1u);
}

TEST_F(InterProcessLock, LockFilesAreSharedBetweenRootAndUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    // The per-user half of the other user lies in a folder of its own.
    const std::string runtime = fTop + "/runtime";
    sfs::create_directories(runtime);
    // The other user's process must be able to write here, so the folder is handed to uid 65534.
    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
    // The variable is set only until the lambda returns, which covers the start of the holder; the
    // holder itself lives as long as the caller keeps the pointer.
    const auto asUser = [&](const std::string& name) {
        cScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.c_str());
        return std::make_unique<cLockHolder>(fShared, name, 0, 65534);
    };

    cInterProcessLock rootMade("QIM/rootmade");
    ASSERT_TRUE(rootMade.enter(0));
    // The temporary holder dies at the end of the statement, so it cannot disturb the next check.
    EXPECT_FALSE(asUser("QIM/rootmade")->taken());
    rootMade.exit();
    EXPECT_TRUE(asUser("QIM/rootmade")->taken());

    {
        // The block ends the user's hold before the second attempt below.
        const auto user = asUser("QIM/usermade");
        ASSERT_TRUE(user->taken());
        cUserAgnosticInterProcessLock sharedHalf("QIM/usermade");
        EXPECT_FALSE(sharedHalf.enter(0));
    }
    cUserAgnosticInterProcessLock sharedHalf("QIM/usermade");
    EXPECT_TRUE(sharedHalf.enter(0));
    sharedHalf.exit();
    struct stat info;
    // The file outlives the locks. Its owner shows that the user's process created it and root
    // reused it, and mode 0666 lets either side open it.
    ASSERT_EQ(stat((fShared + "/QIM/usermade").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    ASSERT_EQ(stat((fShared + "/QIM").c_str(), &info), 0);
    // The mask drops the file type bits. In a 01777 folder everyone may create files, but an
    // ordinary user cannot remove those of others.
    EXPECT_EQ(info.st_mode & 07777, 01777u);
}

TEST_F(InterProcessLock, MissingFolderIsCreatedSticky)
{
    cUserAgnosticInterProcessLock lock("QIM_Process/07");
    ASSERT_TRUE(lock.enter(0));
    lock.exit();
    for (const std::string& folder : {fShared, fShared + "/QIM_Process"}) {
        struct stat info;
        // lstat does not follow links, so a link to a folder would fail the next check.
        ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 01777u) << folder;
    }
}

TEST_F(InterProcessLock, UnsafeFoldersLinksAndNamesAreRefused)
{
    const std::string elsewhere = fTop + "/elsewhere";
    sfs::create_directories(elsewhere);
    // The target has the mode a lock folder needs, so a refusal cannot come from its permissions.
    chmod(elsewhere.c_str(), 01777);
    struct cCase
    {
        const char* fLabel;
        // Builds the case's folder state from nothing; it must run before the lock is made.
        std::function<void()> fPlant;
        const char* fName;
    } const cases[] = {
        {"link in place of the folder", [&] { sfs::create_directory_symlink(elsewhere, fShared); }, "x"},
        {"folder without the sticky bit",
         [&] {
             sfs::create_directories(fShared);
             chmod(fShared.c_str(), 0777);
         },
         "x"},
        {"planted link to a lock file",
         [&] {
             sfs::create_directories(fShared + "/QIM");
             chmod(fShared.c_str(), 01777);
             chmod((fShared + "/QIM").c_str(), 01777);
             sfs::create_symlink(elsewhere + "/target", fShared + "/QIM/x");
         },
         "QIM/x"},
        {"link in place of a sub-folder",
         [&] {
             sfs::create_directories(fShared);
             chmod(fShared.c_str(), 01777);
             sfs::create_directory_symlink(elsewhere, fShared + "/QIM");
         },
         "QIM/x"},
        {"name that climbs out",
         [&] {
             sfs::create_directories(fShared);
             chmod(fShared.c_str(), 01777);
         },
         "QIM/../../elsewhere/x"},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        std::error_code ignored;
        sfs::remove_all(fShared, ignored);
        sfs::remove(fShared, ignored);
        c.fPlant();
        cTraceCapture trace;
        cUserAgnosticInterProcessLock lock(c.fName);
        // A refusal shows as a plain false and a trace line, not as an exception.
        EXPECT_FALSE(lock.enter(0));
        EXPECT_FALSE(trace.linesContaining("lock refused").empty());
        // Nothing may have been created through the link or through the ".." steps, which would
        // cancel "QIM" and the shared folder.
        EXPECT_TRUE(sfs::is_empty(elsewhere));
    }
}

TEST_F(InterProcessLock, AnotherUsersSharedFolderIsLeftForAPrivateOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    const std::string fallback = (fHome / "cache" / "com.qimaudio.locks.shared").string();
    const struct
    {
        const char* fLabel;
        const char* fForeign; // below the shared folder; "" for the shared folder itself
    } cases[] = {{"the shared folder", ""}, {"a sub-folder", "/QIM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fLabel);
        // A folder of its own per case: the process remembers a refused folder.
        const std::string shared = fTop + "/" + c.fLabel;
        cUserAgnosticInterProcessLock::setLockFolder(shared);
        sfs::create_directories(shared + "/QIM");
        // Both folders get the right mode first, so the foreign owner is the only thing wrong with
        // them.
        chmod(shared.c_str(), 01777);
        chmod((shared + "/QIM").c_str(), 01777);
        const std::string foreign = shared + c.fForeign;
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        std::error_code ignored;
        // An emptied fallback makes sure that the file found below comes from this case.
        sfs::remove_all(fallback, ignored);

        cTraceCapture trace;
        cUserAgnosticInterProcessLock lock("QIM/x");
        // Unlike a link or a missing sticky bit, a foreign owner does not refuse the lock but
        // moves it to the fallback.
        ASSERT_TRUE(lock.enter(0));
        EXPECT_FALSE(sfs::exists(shared + "/QIM/x"));
        EXPECT_TRUE(sfs::is_regular_file(fallback + "/QIM/x"));
        // The change of folder is reported once and names the folder at fault, which is the
        // sub-folder in the second case.
        EXPECT_EQ(trace
                      .linesContaining("[ERROR] lock refused: lock folder of another user, a per-user folder is used "
                                       "instead: " +
                                       foreign + " (Operation not permitted)\r\n")
                      .size(),
                  1u);
        lock.exit();
    }
}

TEST_F(InterProcessLock, DomainsNeverLeadOutOfTheLockFolder)
{
    sfs::create_directories(fShared);
    chmod(fShared.c_str(), 01777);
    EXPECT_EQ(fInstance->lockResource("../..", "x", 0), nullptr);
    // A domain that cannot be locked is reported as locked, in line with the null handle above.
    EXPECT_TRUE(fInstance->isResourceLocked("a/../..", "x"));
    EXPECT_EQ(sfs::directory_iterator(fTop) == sfs::directory_iterator(), false);
    EXPECT_FALSE(sfs::exists(fTop + "/..__x"));
    // A "/" in the domain still adds a folder level.
    pResourceLock lock = fInstance->lockResource("DuzorArav/app", "x", 0);
    ASSERT_NE(lock, nullptr);
    // Only the last part of the domain is joined to the resource id: "DuzorArav/app" and "x" give
    // the file "app__x".
    EXPECT_TRUE(sfs::is_regular_file(fShared + "/QIM/DuzorArav/app__x"));
}

} // namespace
