// The root helper copy's file access as the user it acts for, with root's only inside the guard. Each case runs
// in a child: the filesystem ids it sets would outlive the test.

#include "helpertool/trust/FileIdentity.h"

#include "tests/support/FileOwner.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using DravelTest::ownerOf;
constexpr uid_t kNobody = DravelTest::kNobodyUid;

// Creates path; the errno of the failure, 0 when it was made.
int make(const fs::path& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

TEST(FileIdentity, TheRootCopyWritesAsItsUserAndAsRootOnlyInsideTheGuard)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    DravelTest::cTempDir dir{"/tmp"};
    const fs::path user = dir / "user";
    const fs::path system = dir / "system";
    fs::create_directory(user);
    fs::create_directory(system);
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(chown(user.c_str(), kNobody, kNobody), 0);
    chmod(system.c_str(), 0700);
    fs::create_directory_symlink(system, user / "planted");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!QIM::adoptFileIds(kNobody, QIM::primaryGroupOf(kNobody, kNobody)))
            _exit(10);
        if (make(user / "own") != 0 || ownerOf(user / "own") != kNobody)
            _exit(11);
        if (make(user / "planted" / "through-link") != EACCES || make(system / "direct") != EACCES)
            _exit(12);
        // Only the guarded thread writes as root: another thread, writing while the guard is held, keeps the
        // user's ids.
        std::promise<void> guarded;
        int otherResult = -1;
        std::thread other([&] {
            guarded.get_future().wait();
            otherResult = make(system / "from-other-thread");
        });
        {
            const QIM::cRootFileAccess asRoot;
            if (make(system / "installed") != 0 || ownerOf(system / "installed") != 0)
                _exit(13);
            guarded.set_value();
            other.join();
        }
        if (otherResult != EACCES)
            _exit(14);
        if (make(system / "after") != EACCES)
            _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(system / "through-link"));
    EXPECT_TRUE(fs::exists(system / "installed"));
}

} // namespace
