/*
 * Checks on real files that resolveRealPath replaces a path in place by the one with links and
 * dots resolved, and leaves the string alone if the item cannot be opened or is gone. Each test
 * builds its own temporary folder.
 */
#include "dravel/lua/ResolveRealPath.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(ResolveRealPath, ResolvesLinksAndDotsOfFilesAndFolders)
{
    DravelTest::cTempDir dir;
    // The temporary folder may itself lie behind a link, so the expected paths must start from its
    // canonical form.
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "real" / "sub");
    std::ofstream(root / "real" / "File.txt") << "x";
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "real" / "File.txt", root / "alias.txt");

    const std::pair<fs::path, fs::path> cases[] = {
        {root / "linked" / "File.txt", root / "real" / "File.txt"},
        {root / "alias.txt", root / "real" / "File.txt"},
        {root / "real" / "sub" / ".." / "File.txt", root / "real" / "File.txt"},
        {root / "linked" / "sub", root / "real" / "sub"},
    };
    for (const auto& [given, expected] : cases) {
        std::string path = given.string();
        QIM::FileSystem::resolveRealPath(path);
        EXPECT_EQ(expected.string(), path) << given;
    }
}

TEST(ResolveRealPath, LeavesAPathThatCannotBeOpenedAlone)
{
    DravelTest::cTempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The link itself exists, but opening it fails because its target does not.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    for (std::string given : {(dir / "missing.txt").string(), (dir / "dangling").string(), std::string()}) {
        std::string path = given;
        QIM::FileSystem::resolveRealPath(path);
        EXPECT_EQ(given, path);
    }
    // A named pipe without a writer opens at once instead of blocking.
    std::string path = (dir / "." / "pipe").string();
    // The "." makes the given text differ from the expected one, so equality proves that the path
    // was rewritten.
    QIM::FileSystem::resolveRealPath(path);
    EXPECT_EQ(fs::canonical(fifo).string(), path);
}

TEST(ResolveRealPath, LeavesAnItemRemovedWhileResolvingAlone)
{
    // The descriptor's link of a removed file reads "<path> (deleted)"; reaching the file through it stands for a
    // removal between the open and the read of the link.
    DravelTest::cTempDir dir;
    const fs::path file = dir / "kick.wav";
    std::ofstream(file) << "x";
    // The open descriptor keeps the removed file reachable through /proc/self/fd, so it must stay
    // open until the path has been resolved.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::remove(file);
    const std::string given = "/proc/self/fd/" + std::to_string(fd);
    std::string path = given;
    QIM::FileSystem::resolveRealPath(path);
    ::close(fd);
    EXPECT_EQ(given, path);
}

} // namespace
