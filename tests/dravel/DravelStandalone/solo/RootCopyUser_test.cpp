// The root helper copy acting for the user whose folders it was handed: its file access as that user, and its
// per-user locks in that user's lock folder, so that a process of that user finds them taken. Each case runs in a
// child, since the filesystem ids it sets would outlive the test.

#include "dravel/DravelStandalone/StartupSteps.h"
#include "dravel/resources/cInterProcessLock.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/StringConversion.h"
#include "platform/linux/UserPrivateFolder.h"
#include "tests/support/FileOwner.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using DravelTest::ownerOf;
// The literal 65534 in the run/65534 paths below is this same id, so a change here has to be made
// there too.
constexpr uid_t kNobody = DravelTest::kNobodyUid;

// The exit status of body run in a child.
template <typename tBody> int inChild(tBody body)
{
    const pid_t child = fork();
    // The child leaves through _exit, so it runs neither the rest of the test program nor the
    // parent's clean-up. Assertions made in it would not reach the parent, which is why a body
    // reports by its return value.
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, a value no case expects, so a crash fails the test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RootCopyUser : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        // The child gives up root's file access and must still be able to walk through this folder
        // to reach the ones below.
        chmod(fDir.path().c_str(), 0755);
        for (const char* name : {"user", "logs", "run", "run/65534", "shared"})
            fs::create_directory(fDir / name);
        for (const char* name : {"user", "logs", "run/65534"})
            ASSERT_EQ(chown((fDir / name).c_str(), kNobody, kNobody), 0);
        chmod((fDir / "run" / "65534").c_str(), 0700);
        chmod((fDir / "shared").c_str(), 01777);
        // The link leads to a folder that passes by its own name, so the refusal of this path is
        // due to the link alone.
        fs::create_directory_symlink(fDir / "user", fDir / "link");
        fs::create_directory(fDir / "group");
        // Set by chmod because the umask would cut the group's write bit from a mode given at
        // creation. The folder stays root's, and others may not write to it.
        chmod((fDir / "group").c_str(), 0775);
        QIM::setUserRuntimeRootForTests((fDir / "run").string());
    }
    void TearDown() override { QIM::setUserRuntimeRootForTests(""); }

    std::string path(const char* name) const { return (fDir / name).string(); }

    DravelTest::cTempDir fDir{"/tmp"};
};

TEST_F(RootCopyUser, FoldersThatPassMakeTheFileAccessTheirOwners)
{
    const struct
    {
        std::string user;
        std::string logs;
        uid_t requester;
        int expected; // 0 adopted, 1 refused
    } cases[] = {
        {path("user"), path("logs"), 0, 0},    {path("user"), path("logs"), kNobody, 0},
        {path("user"), path("logs"), 1000, 1}, {path("link"), path("logs"), 0, 1},
        {path("user"), path("group"), 0, 1},   {path("user"), "", 0, 1},
    };
    for (const auto& c : cases) {
        const int status = inChild([&] {
            // A refusal must leave the process as root: creating a file in root's folder tells
            // that (1) from a half-made change of user (3).
            if (!DravelStandalone::adoptRootCopyUser(c.user, c.logs, c.requester))
                return open((fDir / "group" / "made").c_str(), O_CREAT | O_WRONLY, 0644) >= 0 ? 1 : 3;
            // Root could write here as well, so success alone proves nothing. A new file belongs
            // to the filesystem uid of its creator, hence the look at its owner.
            const int fd = open((fDir / "user" / "made").c_str(), O_CREAT | O_WRONLY, 0644);
            return fd >= 0 && ownerOf(fDir / "user" / "made") == kNobody ? 0 : 2;
        });
        EXPECT_EQ(status, c.expected) << c.user << " " << c.logs << " for " << c.requester
                                      << " (2: not the owner's file, 3: refused but no longer root)";
        // Opening a file that exists would keep its old owner, so each case has to start without
        // it.
        fs::remove(fDir / "user" / "made");
    }
}

TEST_F(RootCopyUser, ItsPerUserLocksExcludeTheUsersOwnProcesses)
{
    const std::string lockFolder = path("run") + "/65534/com.qimaudio.locks";
    const int status = inChild([&] {
        if (!DravelStandalone::adoptRootCopyUser(path("user"), path("logs"), 0))
            return 10;
        // Comes after the adoption, so that the lock folder is made with the user's file access.
        // The owner check at the end of the test relies on this.
        DravelStandalone::overrideRootCopyLocks(path("user"));
        if (ConvertToUTF8(iIOResourceInstance::getSystemPath("locks")) != lockFolder + "/")
            return 11;
        cUserAgnosticInterProcessLock::setLockFolder(path("shared"));
        cInterProcessLock lock("QIM/root-copy-test");
        if (!lock.enter(0))
            return 12;
        // The user's own process: its lock folder is in its runtime folder.
        const DravelTest::cScopedEnv runtime("XDG_RUNTIME_DIR", (path("run") + "/65534").c_str());
        {
            // The inner scope ends this holder before the lock is released, so the second holder
            // below starts from a lock nobody else has.
            const DravelTest::cLockHolder user(path("shared"), "QIM/root-copy-test", 0, kNobody);
            if (user.taken())
                return 13;
        }
        lock.exit();
        const DravelTest::cLockHolder user(path("shared"), "QIM/root-copy-test", 0, kNobody);
        return user.taken() ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "10 refused, 11 lock folder, 12 not taken, 13 taken twice, 14 not free again";
    EXPECT_EQ(ownerOf(lockFolder), kNobody);
}

} // namespace
