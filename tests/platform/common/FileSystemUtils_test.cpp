/*
 * Tests the file helpers against real files in a temporary folder: atomic writing, appending,
 * reading, folder creation, shared range reads, path information and the mapping of Mac folder
 * domains to Linux paths. A typical test prepares files with putFile, calls one helper, and then
 * checks the content on disk as well as the type or text of the exception. Failures come from real
 * conditions such as missing parents, occupied targets and a file size limit. The atomic write
 * tests also look for left-over temporary files by their name prefix.
 */
#include "platform/common/FileSystemUtils.h"

#include "tests/support/FaultInjection.h"
#include "tests/support/FileContent.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using DravelTest::cTempDir;
namespace bfs = boost::filesystem;

void putFile(const std::filesystem::path& file, const std::string& content)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is in the file before the caller goes on.
    std::ofstream(file, std::ios::binary) << content;
}

bool hasTemporaryFiles(const std::filesystem::path& folder)
{
    // Looks at the direct entries of the folder, not at subfolders. rfind with position 0 can
    // match only at the start of the name, so it is a prefix test.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("DRAVEL-TEMP-", 0) == 0)
            return true;
    return false;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clips the range to the text's length, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(WriteFileAtomic, CreatesAndReplacesTheWholeContentAndLeavesNoTemporaryFile)
{
    cTempDir dir;
    const auto target = dir / "file.bin";
    // The explicit length, 5 + 1 + 7 = 13, keeps the null byte and what follows it; a helper that
    // treated the data as a C string would write just "first".
    const std::string first("first\0content", 13);
    QIM::writeFileAtomic(target.string(), first.data(), first.size());
    EXPECT_EQ(DravelTest::fileContent(target), first);

    QIM::writeFileAtomic(target.string(), "xy", 2);
    EXPECT_EQ(DravelTest::fileContent(target), "xy");

    // A null pointer is allowed with length 0, and the result is an empty file, not a removed one.
    QIM::writeFileAtomic(target.string(), nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

TEST(WriteFileAtomic, CreateModeIsTheNewFilesModeWhateverTheUmask)
{
    cTempDir dir;
    const auto target = dir / "secret";
    // With an empty mask the system clears no permission bits, so 0600 must come from the mode
    // argument itself. The mask belongs to the whole process, hence the restore right after the
    // call.
    const mode_t oldMask = umask(0);
    QIM::writeFileAtomic(target.string(), "s", 1, 0600);
    umask(oldMask);
    struct stat st
    {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomic, AFolderThatCannotHoldTheFileGivesTheStreamFailureText)
{
    cTempDir dir;
    putFile(dir / "plain", "x");
    struct
    {
        std::filesystem::path target;
        int error;
    } cases[] = {
        {dir / "missing" / "file.txt", ENOENT}, {dir / "plain" / "file.txt", ENOTDIR}, // the parent is a regular file
    };
    for (const auto& c : cases) {
        try {
            QIM::writeFileAtomic(c.target.string(), "abc", 3);
            ADD_FAILURE() << "no exception for " << c.target;
        } catch (const QIM::xFilesystemError& e) {
            const std::string text = e.what();
            // The text is checked in pieces because the wording inside the quotes comes from the
            // standard library. The fixed parts are the prefix, the code section, the target path
            // between colons and the system error at the end, for ENOENT " : No such file or
            // directory [2]".
            EXPECT_TRUE(startsWith(text, "xFilesystemError: atomicWrite failure [ std::ios_base::failure - what: \""))
                << text;
            EXPECT_NE(text.find("\", code: {message: \""), std::string::npos) << text;
            EXPECT_NE(text.find(" : " + c.target.string() + " : "), std::string::npos) << text;
            const std::string errorPart =
                std::string(" : ") + std::strerror(c.error) + " [" + std::to_string(c.error) + "]";
            // The size test comes first because the subtraction is unsigned and would wrap around
            // for a text shorter than the expected ending.
            EXPECT_TRUE(text.size() >= errorPart.size() &&
                        text.compare(text.size() - errorPart.size(), errorPart.size(), errorPart) == 0)
                << text;
        }
    }
    EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

TEST(WriteFileAtomic, AFailingWriteKeepsTheOldContent)
{
    cTempDir dir;
    const auto target = dir / "keep.txt";
    putFile(target, "old content");
    // Small data fails only when the stream's buffer is flushed at close, large data in the write itself.
    for (size_t size : {size_t(100), size_t(1) << 20}) {
        const std::vector<char> data(size, 'n');
        // Both sizes exceed the 16-byte limit, while the 11 bytes of old content fit. The callback
        // reports by number: 0 for the expected error, 1 for no exception, 2 for an exception with
        // another text. 27 is EFBIG on Linux, the error for a file growing past its limit.
        const int result = DravelTest::runWithFileSizeLimit(16, [&] {
            try {
                QIM::writeFileAtomic(target.string(), data.data(), data.size());
                return 1;
            } catch (const QIM::xFilesystemError& e) {
                return std::string(e.what()).find(" [27]") != std::string::npos ? 0 : 2;
            }
        });
        EXPECT_EQ(result, 0) << "size " << size;
        EXPECT_EQ(DravelTest::fileContent(target), "old content");
        EXPECT_FALSE(hasTemporaryFiles(dir.path()));
    }
}

TEST(WriteFileAtomic, ARenameFailureThrowsTheLibraryErrorAndRemovesTheTemporaryFile)
{
    cTempDir dir;
    const auto target = dir / "occupied";
    std::filesystem::create_directories(target / "child"); // a non-empty folder cannot be replaced by a file
    // Here the data can be written and the failure comes from the rename, so the exception is
    // Boost's own type and not the xFilesystemError of the stream failures above.
    EXPECT_THROW(QIM::writeFileAtomic(target.string(), "abc", 3), bfs::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
    EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

TEST(AppendFile, AppendsAndCreates)
{
    cTempDir dir;
    const auto target = dir / "log.txt";
    QIM::appendFile(target.string(), "ab", 2);
    QIM::appendFile(target.string(), "cd", 2);
    EXPECT_EQ(DravelTest::fileContent(target), "abcd");
    // A missing file is created, a missing folder is not. The stream exception arrives as it is,
    // unlike in writeFileAtomic, which wraps it.
    EXPECT_THROW(QIM::appendFile((dir / "missing" / "x").string(), "ab", 2), std::ios_base::failure);
}

TEST(AppendFile, AFailureThatShowsOnlyAtTheFinalFlushIsReported)
{
    cTempDir dir;
    const auto target = dir / "full.txt";
    putFile(target, "0123456789");
    // The file already has the 10 bytes that the limit allows, so not one byte of "abc" can be
    // added. Three bytes fit in the stream's buffer, so the error appears when that is flushed,
    // and a helper that left the flush to a destructor would miss it.
    const int result = DravelTest::runWithFileSizeLimit(10, [&] {
        try {
            QIM::appendFile(target.string(), "abc", 3);
            return 1;
        } catch (const std::ios_base::failure&) {
            return 0;
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(DravelTest::fileContent(target), "0123456789");
}

TEST(ReadFile, AppendsBehindEarlierContentAndLeavesItAloneOnFailure)
{
    cTempDir dir;
    putFile(dir / "yz", "yz");
    // The vector starts non-empty to show that readFile adds to it and does not clear it; callers
    // that want just the file must pass an empty one.
    std::vector<char> data{'x'};
    QIM::readFile((dir / "yz").string(), data);
    EXPECT_EQ(data, (std::vector<char>{'x', 'y', 'z'}));

    // A missing file fails to open; a folder opens but fails to read.
    for (const auto& path : {dir / "missing", dir.path()}) {
        EXPECT_THROW(QIM::readFile(path.string(), data), std::ios_base::failure) << path;
        EXPECT_EQ(data, (std::vector<char>{'x', 'y', 'z'}));
    }
}

TEST(ReadFile, ReadsMoreThanOneBuffer)
{
    cTempDir dir;
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    putFile(dir / "big", big);
    std::vector<char> data;
    QIM::readFile((dir / "big").string(), data);
    EXPECT_EQ(std::string(data.begin(), data.end()), big);
}

TEST(CreateDirectories, CreatesChainsAndGuardsMissingVolumes)
{
    cTempDir dir;
    const auto deep = dir / "a" / "b" / "c";
    QIM::createDirectories(deep.string());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    QIM::createDirectories(deep.string()); // existing: no error

    // The guard can be tested only while this drive is absent, so the test stops here if it
    // exists.
    ASSERT_FALSE(std::filesystem::exists("/Volumes/DravelTestNoSuchDrive"));
    try {
        QIM::createDirectories("/Volumes/DravelTestNoSuchDrive/x/y");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exact text matters: Boost's filesystem_error also derives from std::runtime_error,
        // so the catch alone would not tell the guard from an ordinary creation failure.
        EXPECT_STREQ(e.what(), "createDirectories, trying to create directory in non existing drive, "
                               "/Volumes/DravelTestNoSuchDrive/x/y");
    }
    EXPECT_FALSE(std::filesystem::exists("/Volumes/DravelTestNoSuchDrive"));

    putFile(dir / "plain", "x");
    EXPECT_THROW(QIM::createDirectories((dir / "plain" / "sub").string()), bfs::filesystem_error);
}

TEST(SharedReadOnlyFile, ReadsExactRangesAndAFailedReadDoesNotPoisonLaterOnes)
{
    cTempDir dir;
    putFile(dir / "data", "0123456789");
    QIM::cSharedReadOnlyFile file((dir / "data").string());
    EXPECT_EQ(file.fSize, 10u);

    uint8_t buffer[4] = {};
    file.read(9, buffer, 1);
    EXPECT_EQ(buffer[0], '9');
    // Offset 9 plus 2 bytes ends at 11, past the size of 10, so the read throws instead of
    // returning the one byte that is there. The read at offset 2 below must still work, which a
    // stream left in its failed state would refuse.
    EXPECT_THROW(file.read(9, buffer, 2), std::ios_base::failure);
    EXPECT_THROW(file.read(100, buffer, 1), std::ios_base::failure);
    file.read(2, buffer, 3);
    EXPECT_EQ(std::string(buffer, buffer + 3), "234");
    file.read(0, buffer, 0);
}

TEST(SharedReadOnlyFile, OnlyRegularFilesCanBeOpened)
{
    cTempDir dir;
    // Both cases are refused in the constructor, so no object exists for a missing path or a
    // folder.
    EXPECT_THROW(QIM::cSharedReadOnlyFile((dir / "missing").string()), bfs::filesystem_error);
    EXPECT_THROW(QIM::cSharedReadOnlyFile(dir.str()), bfs::filesystem_error);
}

TEST(GetPathInfo, ReadOnlyMeansNoWriteBitAndSomeReadBit)
{
    cTempDir dir;
    struct
    {
        mode_t mode;
        bool readOnly;
    } cases[] = {{0444, true}, {0400, true}, {0644, false}, {0464, false}, {0000, false}, {0200, false}};
    for (const auto& c : cases) {
        // The name holds the mode in decimal, 0444 giving "mode292", so each case gets a fresh
        // file. The mode is set after the content is written, since a file without write
        // permission could not normally be opened for writing.
        const auto file = dir / ("mode" + std::to_string(c.mode));
        putFile(file, "abc");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(QIM::getPathInfo(file.string()).fIsReadOnly, c.readOnly) << std::oct << c.mode;
    }
}

TEST(GetPathInfo, DescribesFilesAndFolders)
{
    cTempDir dir;
    const auto file = dir / ".hidden";
    putFile(file, "12345");
    const std::time_t written = 1700000000;
    // A fixed time in the past makes the comparison exact and keeps it apart from the moment the
    // file was created.
    bfs::last_write_time(file.string(), written);

    const QIM::cPathInfo info = QIM::getPathInfo(file.string());
    EXPECT_FALSE(info.fIsDirectory);
    EXPECT_TRUE(info.fIsHidden);
    EXPECT_EQ(info.fSize, 5u);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(info.fLastWriteTime), written);
    // Without a creation time the last-write time stands in; with one, it is the real (later) creation.
    EXPECT_GE(info.fCreationTime, info.fLastWriteTime);
    EXPECT_EQ(info.fHfsTypeCode, 0u);
    EXPECT_EQ(info.fHfsCreatorCode, 0u);

    const QIM::cPathInfo folder = QIM::getPathInfo(dir.str());
    EXPECT_TRUE(folder.fIsDirectory);
    EXPECT_FALSE(folder.fIsHidden);
    EXPECT_EQ(folder.fSize, 0u);

    EXPECT_THROW(QIM::getPathInfo((dir / "missing").string()), bfs::filesystem_error);
    // Unlike getPathInfo, the two code queries answer 0 for a missing path and do not throw.
    EXPECT_EQ(QIM::getFileHfsTypeCode((dir / "missing").string()), 0u);
    EXPECT_EQ(QIM::getFileHfsFileCreatorCode((dir / "missing").string()), 0u);
}

TEST(GetPathForMacDomain, MapsTheFiveFoldersOntoTheXdgBaseFolders)
{
    cTempDir dir;
    // The trailing slash is deliberate: the path returned below has to come back without it.
    const DravelTest::cScopedEnv data("XDG_DATA_HOME", (dir.str() + "/data/").c_str());
    const DravelTest::cScopedEnv cache("XDG_CACHE_HOME", (dir.str() + "/cache").c_str());
    const DravelTest::cScopedEnv config("XDG_CONFIG_HOME", (dir.str() + "/config").c_str());
    const DravelTest::cScopedEnv home("HOME", dir.str().c_str());

    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kLocalApplications), "/opt");
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kLocalApplicationSupport), "/usr/local/share");
    // No user-dirs.dirs exists yet, so the desktop falls back to the Desktop folder under HOME.
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserDesktop), dir.str() + "/Desktop");
    // The user's folders exist afterwards, private to the user.
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserApplicationSupport), dir.str() + "/data");
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserCaches), dir.str() + "/cache");
    struct stat st
    {};
    ASSERT_EQ(stat((dir.str() + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::filesystem::create_directories(dir / "config");
    putFile(dir / "config" / "user-dirs.dirs", "# written by a tool\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
    // The comment and the download entry are passed over, $HOME is replaced by its value and the
    // trailing slash is dropped.
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserDesktop), dir.str() + "/Schreibtisch");
    putFile(dir / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
    // The new content counts at once, so the file's result must not be cached between calls. An
    // absolute path is returned as written.
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserDesktop), "/srv/desk");

    const DravelTest::cScopedEnv relative("XDG_DATA_HOME", "relative/data"); // not absolute: ignored
    // With the relative value ignored, the default under HOME applies, not the earlier absolute
    // setting.
    EXPECT_EQ(QIM::getPathForMacDomain(QIM::kUserApplicationSupport), dir.str() + "/.local/share");

    try {
        // A value outside the five domains must throw, with its number in the text, rather than
        // yield some path.
        QIM::getPathForMacDomain(static_cast<QIM::MacDomain>(5));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "getPathForMacDomain, unkown domain 5");
    }
}

} // namespace
