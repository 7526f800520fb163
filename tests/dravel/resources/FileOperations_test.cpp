// The file operations of the resource instance on the real file system, through the "raw" domain (full paths)
// unless a test is about resolution.

#include "dravel/resources/ZipExtraction.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContent.h"
#include "tests/support/ResourceFixture.h"
#include "tests/support/ZipBuilder.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace DravelTest;
namespace sfs = std::filesystem;

// Runs the resource instance's file calls against real files and then looks at the disk itself. A
// test builds its paths below the fixture's home folder, prepares files there, makes the call and
// compares both the outcome and the text of an exception, which errorOf hands back as a string,
// empty when nothing was thrown. Failing calls are checked twice, for their message and for what
// they left on disk. The derived fixture adds building and unpacking of zip archives, and the
// closing table tests the rule for links in archives without any files.
class FileOperations : public cResourceFixture
{
protected:
    // Gives a path only and creates nothing, so a test can name files and folders that must be
    // missing.
    std::string at(const std::string& name) const { return (fHome / "f" / name).string(); }
    static std::string modeOf(const sfs::path& path)
    {
        // lstat describes a symbolic link itself, not the file it points to.
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            return "missing";
        char text[16];
        // The mask keeps the set-id and sticky bits along with the nine permission bits, so a file
        // that kept its set-user-id bit would read "4755" and not "755".
        std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
        return text;
    }
    static std::vector<std::string> entriesOf(const sfs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : sfs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, so the names are sorted to compare equal to a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The first row also shows that saveFile makes missing parent folders, and the second that
// appending to a missing file creates it.
TEST_F(FileOperations, SaveFileCreatesAppendsAndReplaces)
{
    struct cCase
    {
        const char* fName;
        const char* fOld; // nullptr: no file before
        bool fAppend;
        const char* fExpected;
    } const cases[] = {
        {"deep/missing/new.txt", nullptr, false, "new"},
        {"append-to-missing.txt", nullptr, true, "new"},
        {"append.txt", "old", true, "oldnew"},
        {"replace.txt", "old", false, "new"},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fName);
        const std::string path = at(c.fName);
        if (c.fOld)
            writeFile(path, c.fOld);
        fInstance->saveFile("raw", path.c_str(), "new", 3, c.fAppend);
        EXPECT_EQ(fileContent(path), c.fExpected);
    }
}

// A save that breaks off must not cost the old file its content, nor leave a new file behind with
// part of the data.
TEST_F(FileOperations, FailedSaveKeepsOldContentAndRemovesHalfNewFile)
{
    const std::string old = at("old.txt");
    writeFile(old, "old");
    const std::string fresh = at("fresh.txt");
    const std::string big(4096, 'x');
    // The child reports 0 when the save threw with the operation's text.
    const auto failsWithText = [&](const std::string& path) {
        // The 4096 bytes cannot fit under the limit of 100, so the write fails underway. The limit
        // applies in a child process, which can hand back only a number: 1 means that nothing was
        // thrown, 2 that the text was a different one.
        return runWithFileSizeLimit(100, [&] {
            try {
                fInstance->saveFile("raw", path.c_str(), big.data(), static_cast<int>(big.size()), false);
            } catch (const std::runtime_error& e) {
                // rfind with position 0 can match only at the very start, so this asks whether the
                // text begins with the prefix. The same form is used for the other messages below.
                return std::string(e.what()).rfind("saveFile() exception: ", 0) == 0 ? 0 : 2;
            }
            return 1;
        });
    };
    EXPECT_EQ(failsWithText(old), 0);
    EXPECT_EQ(fileContent(old), "old");
    EXPECT_EQ(failsWithText(fresh), 0);
    EXPECT_FALSE(sfs::exists(fresh));
    // The full listing also rules out a temporary file left beside the old one.
    EXPECT_EQ(entriesOf(fHome / "f"), std::vector<std::string>{"old.txt"});

    // A parent that is a regular file.
    const std::string underFile = old + "/child.txt";
    // This failure needs no size limit and so runs in the test's own process: nothing can be
    // created below a regular file.
    EXPECT_EQ(errorOf([&] {
                  fInstance->saveFile("raw", underFile.c_str(), "x", 1, false);
              }).rfind("saveFile() exception: ", 0),
              0u);
    EXPECT_EQ(fileContent(old), "old");
}

// The last argument of copyFile decides about the fallback. Without it an existing destination or
// a source folder is an error; with it the destination is replaced and a folder is copied with all
// its content.
TEST_F(FileOperations, CopyFileWithAndWithoutFallback)
{
    const std::string source = at("source.txt");
    const std::string destination = at("destination.txt");
    writeFile(source, "source");
    writeFile(destination, "destination");
    const std::string error =
        errorOf([&] { fInstance->copyFile("raw", source.c_str(), "raw", destination.c_str(), false); });
    EXPECT_EQ(error.rfind("copyFile() exception: ", 0), 0u) << error;
    // The message names both sides as domain and path, so a failed copy can be traced from the
    // text alone.
    EXPECT_NE(error.find(" | source: raw:" + source + " | destination: raw:" + destination), std::string::npos);
    EXPECT_EQ(fileContent(destination), "destination");

    fInstance->copyFile("raw", source.c_str(), "raw", destination.c_str(), true);
    EXPECT_EQ(fileContent(destination), "source");

    const std::string folder = at("tree");
    writeFile(folder + "/a/b.txt", "b");
    const std::string copy = at("new/tree-copy");
    EXPECT_NE(errorOf([&] { fInstance->copyFile("raw", folder.c_str(), "raw", copy.c_str(), false); }), "");
    // The parent folder "new" does not exist yet, so the recursive copy has to make it as well.
    fInstance->copyFile("raw", folder.c_str(), "raw", copy.c_str(), true);
    EXPECT_EQ(fileContent(copy + "/a/b.txt"), "b");

    const std::string missing = at("missing");
    // With the fallback on, the error comes from the recursive step and carries a prefix of its
    // own.
    EXPECT_EQ(errorOf([&] {
                  fInstance->copyFile("raw", missing.c_str(), "raw", copy.c_str(), true);
              }).rfind("copyFile() copyRecursive: exception: ", 0),
              0u);
}

// A null destination turns the move into a deletion. The last argument chooses how a failure is
// told: true returns false, false throws.
TEST_F(FileOperations, MoveRenameFileRenamesAndDeletes)
{
    const std::string file = at("file.txt");
    writeFile(file, "x");
    const std::string moved = at("sub/moved.txt");
    // The folder "sub" is missing before the call and is made by the move.
    EXPECT_TRUE(fInstance->moveRenameFile("raw", file.c_str(), "raw", moved.c_str(), false));
    EXPECT_EQ(fileContent(moved), "x");
    EXPECT_FALSE(sfs::exists(file));

    EXPECT_TRUE(fInstance->moveRenameFile("raw", moved.c_str(), nullptr, nullptr, false));
    EXPECT_FALSE(sfs::exists(moved));

    const std::string empty = at("empty");
    sfs::create_directories(empty);
    EXPECT_TRUE(fInstance->moveRenameFile("raw", empty.c_str(), nullptr, nullptr, false));
    EXPECT_FALSE(sfs::exists(empty));

    const std::string full = at("full");
    writeFile(full + "/x", "x");
    // Deletion takes files and empty folders but not a folder with content, so a wrong path cannot
    // wipe a tree. Both ways of telling the failure are tried on the same folder, which must
    // survive them.
    EXPECT_FALSE(fInstance->moveRenameFile("raw", full.c_str(), nullptr, nullptr, true));
    const std::string error = errorOf([&] { fInstance->moveRenameFile("raw", full.c_str(), nullptr, nullptr, false); });
    EXPECT_EQ(error.rfind("moveRenameFile() exception: ", 0), 0u) << error;
    EXPECT_NE(error.find(" | source: raw:" + full + " | destination: NULL"), std::string::npos) << error;
    EXPECT_TRUE(sfs::exists(full + "/x"));
}

// A rename works only within one file system. Across two, the call has to fail and leave the
// source in place, not fall back to copying and deleting.
TEST_F(FileOperations, MoveRenameFileDoesNotCopyAcrossFileSystems)
{
    struct stat shm, home;
    // The device numbers are read only after both stat calls succeeded, as the structures hold
    // nothing before that.
    if (stat("/dev/shm", &shm) != 0 || stat(fHome.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev)
        GTEST_SKIP() << "/dev/shm and the temporary folder share one file system";
    const std::string file = at("file.txt");
    writeFile(file, "x");
    // The process id keeps the name apart from that of another run at the same time, since
    // /dev/shm is shared by the whole machine.
    const std::string other = "/dev/shm/dravel-move-" + std::to_string(getpid());
    EXPECT_FALSE(fInstance->moveRenameFile("raw", file.c_str(), "raw", other.c_str(), true));
    EXPECT_TRUE(sfs::exists(file));
    EXPECT_FALSE(sfs::exists(other));
}

TEST_F(FileOperations, CreateFolderAndIsFolderEmpty)
{
    const std::string file = at("a/b/file.txt");
    // With true the last part of the path counts as a file name and only its parents are made,
    // here "a/b". With false, below, the whole path becomes a folder.
    fInstance->createFolder("raw", file.c_str(), true);
    EXPECT_TRUE(sfs::is_directory(at("a/b")));
    EXPECT_FALSE(sfs::exists(file));
    fInstance->createFolder("raw", file.c_str(), false);
    EXPECT_TRUE(sfs::is_directory(file));
    EXPECT_TRUE(fInstance->existsResourceFolder("raw", file.c_str()));

    writeFile(at("emptyfile"), "");
    writeFile(at("fullfile"), "x");
    struct cCase
    {
        // isFolderEmpty answers for regular files too: one without bytes counts as empty. The
        // folder "a" is not empty because it holds "b".
        const char* fName;
        bool fEmpty;
    } const cases[] = {{"a/b/file.txt", true}, {"a", false}, {"emptyfile", true}, {"fullfile", false}};
    for (const cCase& c : cases)
        EXPECT_EQ(fInstance->isFolderEmpty("raw", at(c.fName).c_str()), c.fEmpty) << c.fName;
    const std::string missing = at("missing");
    // A missing path is an error and not an empty folder, so a caller cannot mistake one for the
    // other.
    EXPECT_EQ(
        errorOf([&] { fInstance->isFolderEmpty("raw", missing.c_str()); }).rfind("isFolderEmpty() exception: ", 0), 0u);
    const std::string underFile = at("fullfile/x");
    EXPECT_EQ(errorOf([&] {
                  fInstance->createFolder("raw", underFile.c_str(), false);
              }).rfind("createFolder() exception: ", 0),
              0u);
}

TEST_F(FileOperations, QueriesOfSizeTimeAndFolder)
{
    const std::string file = at("sized.txt");
    writeFile(file, "12345");
    EXPECT_EQ(fInstance->getResourceSize("raw", file.c_str()), 5u);
    // Here the boost exception reaches the caller as it is, without the prefix with the method's
    // name that the other operations put before their text. A folder has no size and fails in the
    // same way.
    EXPECT_THROW(fInstance->getResourceSize("raw", at("missing").c_str()), boost::filesystem::filesystem_error);
    sfs::create_directories(at("folder"));
    EXPECT_THROW(fInstance->getResourceSize("raw", at("folder").c_str()), boost::filesystem::filesystem_error);
    // The time differs from run to run, so only the length of the format is compared, 21
    // characters.
    EXPECT_EQ(fInstance->getResourceModifiedTime("raw", file.c_str()).size(),
              std::string("2024-03-05 - 14-07-09").size());
    EXPECT_FALSE(fInstance->existsResourceFolder("raw", file.c_str()));
}

// Mode 600 fails and 644 passes, so others than the owner must be able to read. The execute bit of
// a file matters only when asked for: 644 passes without the request and fails with it.
TEST_F(FileOperations, PermissionChecks)
{
    struct cCase
    {
        const char* fName;
        bool fFolder;
        mode_t fMode;
        bool fExecutable;
        bool fPasses;
    } const cases[] = {
        {"600", false, 0600, false, false},  {"644", false, 0644, false, true}, {"644x", false, 0644, true, false},
        {"755x", false, 0755, true, true},   {"666", false, 0666, false, true}, {"dir700", true, 0700, false, false},
        {"dir755", true, 0755, false, true},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fName);
        const std::string path = at(c.fName);
        if (c.fFolder)
            sfs::create_directories(path);
        else
            writeFile(path, "x");
        // The mode is set explicitly because the umask of the process would otherwise have a say
        // in it.
        ASSERT_EQ(chmod(path.c_str(), c.fMode), 0);
        const std::string error =
            errorOf([&] { fInstance->checkPermissionsRecursive("raw", path.c_str(), false, c.fExecutable); });
        EXPECT_EQ(error, c.fPasses ? "" : "Missing one or more needed permissions for" + path);
    }
    // What does not exist has no permissions to miss, so a missing path passes, and so does a link
    // whose target is missing, with or without the owner check.
    EXPECT_NO_THROW(fInstance->checkPermissionsRecursive("raw", at("missing").c_str(), true, false));
    sfs::create_symlink(at("missing"), at("dangling"));
    for (const bool checkOwner : {true, false})
        EXPECT_NO_THROW(fInstance->checkPermissionsRecursive("raw", at("dangling").c_str(), checkOwner, false));

    // A bad entry deep in a good folder fails the walk.
    const std::string tree = at("tree");
    writeFile(tree + "/sub/bad", "x");
    // Both folders get a passing mode, which leaves the file as the only entry that can fail.
    for (const std::string& p : {tree, tree + "/sub"})
        chmod(p.c_str(), 0755);
    chmod((tree + "/sub/bad").c_str(), 0600);
    // The message has to name the bad entry itself, not the folder where the walk began.
    EXPECT_EQ(errorOf([&] { fInstance->checkPermissionsRecursive("raw", tree.c_str(), false, false); }),
              "Missing one or more needed permissions for" + tree + "/sub/bad");
}

TEST_F(FileOperations, OwnerChecksGroupFirst)
{
    // Only root may give a file to another user, so the test is skipped for everybody else.
    if (geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    const std::string path = at("owned");
    writeFile(path, "x");
    // Mode 644 passes the permission check, so the errors below can come only from the ownership.
    chmod(path.c_str(), 0644);
    EXPECT_NO_THROW(fInstance->checkPermissionsRecursive("raw", path.c_str(), true, false));
    const std::string me = std::to_string(getuid());
    const std::string group = std::to_string(getgid());
    // Owner and group are both wrong now, and the message is about the group. The next chown
    // repairs the group alone, which brings the owner's message to light.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { fInstance->checkPermissionsRecursive("raw", path.c_str(), true, false); }),
              "Wrong group owner of " + path + " Expected owner " + group + " Current owner 65534");
    ASSERT_EQ(chown(path.c_str(), 65534, getgid()), 0);
    EXPECT_EQ(errorOf([&] { fInstance->checkPermissionsRecursive("raw", path.c_str(), true, false); }),
              "Wrong owner of " + path + " Expected owner " + me + " Current owner 65534");
}

TEST_F(FileOperations, IgnoreListsStartEmptyAndAreSeenByTheCopyingReader)
{
    EXPECT_TRUE(fInstance->getIgnoreResources("sound").empty());
    // The list is changed through the returned reference, so the entry stays in the instance and
    // the next reader finds it. Each domain has its own list: "app" stays empty.
    fInstance->getIgnoreResources("sound").push_back(L"skip me");
    EXPECT_EQ(fInstance->ignoreResourcesOf("sound"), std::vector<std::wstring>{L"skip me"});
    EXPECT_TRUE(fInstance->ignoreResourcesOf("app").empty());
}

// Adds the steps shared by the extraction tests: write an archive, unpack it into fDestination and
// hand back the error text, which is empty on success.
class ExtractFile : public FileOperations
{
protected:
    std::string archive(const std::vector<cZipEntry>& entries)
    {
        // The name is fixed, so a second archive in the same test replaces the first.
        const std::string path = at("archive.zip");
        writeFile(path, zipArchive(entries));
        return path;
    }
    std::string extract(const std::string& source)
    {
        return errorOf([&] { fInstance->extractFile("raw", source.c_str(), "raw", fDestination.c_str()); });
    }
    // Lies directly below the home folder, so an entry "../escaped.txt" would land in the home
    // folder, where a test can look for it. It is not created here, as extraction has to manage
    // without it.
    std::string fDestination = (fHome / "out").string();
};

// The archive has no entry for the folder "bin", so it has to be made for the sake of the files in
// it.
TEST_F(ExtractFile, UnpacksFilesFoldersExecutablesAndInsideLinks)
{
    const std::string source = archive({
        {"dir/", "", S_IFDIR | 0755},
        {"dir/a.txt", "alpha", S_IFREG | 0600},
        {"bin/tool", "#!/bin/sh\n", S_IFREG | 04777},
        {"dir/link", "a.txt", S_IFLNK | 0777},
        {"bin/up", "../dir/a.txt", S_IFLNK | 0777},
    });
    ASSERT_EQ(extract(source), "");
    EXPECT_EQ(fileContent(fDestination + "/dir/a.txt"), "alpha");
    // The archive asks for 4777. The set-user-id bit and the write permission for group and others
    // are dropped, the execute bits stay.
    EXPECT_EQ(modeOf(fDestination + "/bin/tool"), "755");
    EXPECT_EQ(sfs::read_symlink(fDestination + "/dir/link"), "a.txt");
    // Reading goes through the link: from "bin" one step up to the destination, then down to
    // "dir/a.txt".
    EXPECT_EQ(fileContent(fDestination + "/bin/up"), "alpha");
    // Overwriting is on.
    ASSERT_EQ(extract(source), "");
}

// One bad entry condemns the whole archive. Each case puts a good file before it, and that file
// must not appear either, so the entries have to be checked before any of them reaches the
// destination.
TEST_F(ExtractFile, RefusesArchivesThatReachOutside)
{
    struct cCase
    {
        const char* fLabel;
        cZipEntry fBad;
        const char* fReason;
    } const cases[] = {
        {"parent entry", {"../escaped.txt", "x"}, "entry \"../escaped.txt\" leaves the destination"},
        {"absolute entry", {"/tmp/escaped.txt", "x"}, "entry \"/tmp/escaped.txt\" leaves the destination"},
        {"link up", {"up", "../x", S_IFLNK | 0777}, "entry \"up\" is a link that leads out of the destination: ../x"},
        {"link to /etc",
         {"etc", "/etc", S_IFLNK | 0777},
         "entry \"etc\" is a link that leads out of the destination: /etc"},
        {"control character in a name", {"a\x01b", "x"}, "entry \"a\x01b\" has a malformed name"},
        {"link through a name",
         {"sub/l", "x/../../..", S_IFLNK | 0777},
         "entry \"sub/l\" is a link that leads out of the destination: x/../../.."},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        // Clears what an earlier case may have left, otherwise the check for good.txt could judge
        // the wrong run.
        sfs::remove_all(fDestination);
        const std::string source = archive({{"good.txt", "good"}, c.fBad});
        EXPECT_EQ(extract(source), "extractFile() failed: " + std::string(c.fReason) + " | source: raw:" + source +
                                       " | destination: raw:" + fDestination);
        EXPECT_FALSE(sfs::exists(fDestination + "/good.txt"));
        EXPECT_FALSE(sfs::exists(fHome / "escaped.txt"));
    }
}

TEST_F(ExtractFile, RefusesLinksWithAnOversizedTarget)
{
    // Links whose central record claims a target of 4 GB (uncompressed, or stored with that compressed size) in its
    // zip64 field: refused before a buffer of that size is made.
    const std::string zip64Field("\x01\x00\x08\x00\x00\x00\x00\x00\x01\x00\x00\x00", 12);
    // The field is built with an explicit length because it contains zero bytes, at the first of
    // which a plain C string would end.
    const std::string whole = zipArchive({{"l", "a", S_IFLNK | 0777, zip64Field}});
    // The central record follows the only entry: 30 bytes of fixed local header, one byte for the
    // name "l" and one for the data "a" put it at offset 32.
    const size_t central = 30 + 1 + 1;
    // In a central record the compressed size stands at byte 20 and the uncompressed size at byte
    // 24, four bytes each. All bits set there send the reader to the zip64 field, so each round
    // inflates just one of the two sizes.
    for (const size_t field : {20u, 24u}) {
        std::string bytes = whole;
        for (size_t i = 0; i < 4; ++i)
            bytes[central + field + i] = static_cast<char>(0xFF);
        const std::string source = at("oversized.zip");
        writeFile(source, bytes);
        EXPECT_EQ(extract(source).rfind("extractFile() failed: entry \"l\" is a link ", 0), 0u);
        EXPECT_FALSE(sfs::exists(fDestination + "/l"));
    }
}

TEST_F(ExtractFile, MissingOrDamagedArchivesFail)
{
    // The local header of 30 bytes, the name of 5 and the data of 200 put the central record at
    // offset 235. The last case overwrites its bytes 24 to 27, the uncompressed size, without
    // adding the zip64 field that such a value calls for.
    const std::string whole = zipArchive({{"a.txt", std::string(200, 'a')}});
    struct cCase
    {
        const char* fLabel;
        std::string fBytes; // empty label "missing": no file
        const char* fReason;
    } const cases[] = {
        {"missing", "", "the archive is missing or not a file"},
        {"not a zip", "just text", "not a zip archive or cut short"},
        {"cut short", whole.substr(0, whole.size() - 10), "not a zip archive or cut short"},
        {"cut in half", whole.substr(0, whole.size() / 2), "not a zip archive or cut short"},
        {"a size placeholder without its zip64 field",
         whole.substr(0, 235 + 24) + "\xFF\xFF\xFF\xFF" + whole.substr(235 + 28),
         "the archive cannot be read whole: Zip archive inconsistent"},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        // The label doubles as the file name, so each case has a file of its own and the archive
        // of the "missing" case is never there.
        const std::string source = at(std::string(c.fLabel) + ".zip");
        if (std::string(c.fLabel) != "missing")
            writeFile(source, c.fBytes);
        const std::string error = extract(source);
        // Only the beginning is compared, since the message goes on after the reason.
        EXPECT_EQ(error.rfind("extractFile() failed: " + std::string(c.fReason), 0), 0u) << error;
    }
}

TEST_F(ExtractFile, ReadsCountsAndOffsetsFromTheZip64Records)
{
    // Past 65,535 entries, and wherever a writer chooses to, the classic end record holds only placeholders. The
    // entries before the last two name one folder again and again, which costs no file each.
    for (const size_t count : {3u, 65537u}) {
        // The classic end record counts entries in 16 bits, so 65537 cannot be written there. The
        // archive of three entries uses the same records without needing them.
        SCOPED_TRACE(count);
        sfs::remove_all(fDestination);
        // Two places are kept for the files added below, so 65537 entries are 65535 times the
        // folder and two files.
        std::vector<cZipEntry> entries(count - 2, cZipEntry{"d/", "", S_IFDIR | 0755});
        entries.push_back({"d/a.txt", "alpha"});
        entries.push_back({"d/b.txt", "bravo"});
        const std::string source = at("zip64.zip");
        writeFile(source, zipArchive(entries, true));
        ASSERT_EQ(extract(source), "");
        EXPECT_EQ(entriesOf(fDestination + "/d"), (std::vector<std::string>{"a.txt", "b.txt"}));
        // The last entry is read back because it is found only if the whole directory was walked.
        EXPECT_EQ(fileContent(fDestination + "/d/b.txt"), "bravo");
    }
}

// A damaged entry after whole ones unpacks nothing: a destination that was there holds what it held, one that was
// not is not made.
TEST_F(ExtractFile, DamagedEntriesFailByNameAndLeaveTheDestinationAsItWas)
{
    // The link's target is written as "./a.txt" so that a search for it finds the link's data and
    // not the name of the first file.
    const std::string whole = zipArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"l", "./a.txt", S_IFLNK | 0777}});
    // The last "b.txt" in the archive is the name in its central record, which follows 46 fixed
    // bytes. Going back by these gives the start of the record, where the CRC-32 stands at byte
    // 16.
    const size_t centralOfB = whole.rfind("b.txt") - 46;
    struct cCase
    {
        const char* fLabel;
        size_t fAt; // the byte changed
        const char* fReason;
    } const cases[] = {
        {"a byte of a file's data", whole.find("bravo") + 2, "entry \"b.txt\" is damaged or cut short: CRC error"},
        {"the CRC-32 in the directory", centralOfB + 16, "entry \"b.txt\" is damaged or cut short: CRC error"},
        {"a byte of a link's target", whole.find("./a.txt") + 3,
         "entry \"l\" is a link with an oversized or unreadable target"},
    };
    for (const cCase& c : cases) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(std::string(c.fLabel) + (existed ? ", destination there" : ", no destination"));
            sfs::remove_all(fDestination);
            // The archive's own a.txt is whole and comes before the damage, so unpacking entry by
            // entry would have replaced "old" before the failure was noticed.
            if (existed)
                writeFile(fDestination + "/a.txt", "old");
            std::string bytes = whole;
            // Flipping one bit changes the byte whatever its value and keeps all lengths, so only
            // the content is wrong: "bravo" becomes "brAvo".
            bytes[c.fAt] ^= 0x20;
            const std::string source = at("damaged.zip");
            writeFile(source, bytes);
            EXPECT_EQ(extract(source), "extractFile() failed: " + std::string(c.fReason) + " | source: raw:" + source +
                                           " | destination: raw:" + fDestination);
            // An assertion that ends the test, because the listing below needs the folder to
            // exist.
            ASSERT_EQ(sfs::exists(fDestination), existed);
            if (existed) {
                EXPECT_EQ(entriesOf(fDestination), std::vector<std::string>{"a.txt"});
                EXPECT_EQ(fileContent(fDestination + "/a.txt"), "old");
            }
        }
    }
}

// An archive unpacked over a folder that holds files already: the archive's files replace theirs, the others stay,
// folders merge. One that does not fit (a folder where a file is, a file where a folder is, a folder where a link
// is) changes nothing.
TEST_F(ExtractFile, MergesIntoWhatTheDestinationHoldsOrChangesNothing)
{
    const std::string source = archive({{"a.txt", "alpha"}, {"dir/b.txt", "bravo"}, {"new/c.txt", "charlie"}});
    // Stands outside the destination as the target of the link in the last case. A file that
    // turned up here would have been written through that link.
    sfs::create_directories(fHome / "elsewhere");
    struct cCase
    {
        const char* fLabel;
        std::function<void()> fBefore;
        const char* fReason; // empty: unpacked
    } const cases[] = {
        {"files and folders", [&] { writeFile(fDestination + "/dir/kept.txt", "kept"); }, ""},
        {"a folder where the archive has a file",
         [&] {
             // The file written for every case has to go first, as a folder cannot take its name
             // while it is there.
             sfs::remove(fDestination + "/a.txt");
             sfs::create_directories(fDestination + "/a.txt/x");
         },
         "entry \"a.txt\": Is a directory"},
        {"a file where the archive has a folder", [&] { writeFile(fDestination + "/dir", "file"); },
         "entry \"dir\": Not a directory"},
        {"a link where the archive has a folder",
         [&] { sfs::create_directory_symlink(fHome / "elsewhere", fDestination + "/dir"); },
         "entry \"dir\" lies behind a link"},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        sfs::remove_all(fDestination);
        writeFile(fDestination + "/a.txt", "old");
        c.fBefore();
        std::vector<std::string> before;
        // The walk lists a link to a folder but does not enter it, so the folder "elsewhere" needs
        // its own check at the end.
        for (const auto& entry : sfs::recursive_directory_iterator(fDestination))
            before.push_back(entry.path().string());
        std::sort(before.begin(), before.end());
        const std::string error = extract(source);
        if (std::string(c.fReason).empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(fileContent(fDestination + "/a.txt"), "alpha");
            // The folder held kept.txt before, so both names together show a merge and not a
            // replaced folder.
            EXPECT_EQ(entriesOf(fDestination + "/dir"), (std::vector<std::string>{"b.txt", "kept.txt"}));
            EXPECT_EQ(fileContent(fDestination + "/new/c.txt"), "charlie");
            EXPECT_EQ(entriesOf(fDestination), (std::vector<std::string>{"a.txt", "dir", "new"}));
            continue;
        }
        EXPECT_EQ(error, "extractFile() failed: " + std::string(c.fReason) + " | source: raw:" + source +
                             " | destination: raw:" + fDestination);
        std::vector<std::string> after;
        for (const auto& entry : sfs::recursive_directory_iterator(fDestination))
            after.push_back(entry.path().string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        // The lists compare names only, so the content is checked here. In one case a.txt is a
        // folder; in the others it must still hold "old", although that entry of the archive would
        // have fitted.
        EXPECT_TRUE(sfs::is_directory(fDestination + "/a.txt") || fileContent(fDestination + "/a.txt") == "old");
        EXPECT_TRUE(sfs::is_empty(fHome / "elsewhere"));
    }
}

// The target is followed from the folder of the link: "d/l" to "../a" climbs from "d" to the
// destination and stays inside, while "l" to "../a" starts there and leaves. Reaching the
// destination itself is allowed, an empty target is not. A step up after a name is refused even
// where the names add up, as in "x/../a", because "x" could be a link and the step would then
// start from its target.
TEST(ZipLinkRule, Table)
{
    struct cCase
    {
        const char* fEntry;
        const char* fTarget;
        bool fInside;
    } const cases[] = {
        {"l", "a", true},           {"d/l", "../a", true}, {"d/l", "./a/b", true}, {"l", "../a", false},
        {"d/l", "../../a", false},  {"l", "/etc", false},  {"l", "", false},       {"d/l", "x/../a", false},
        {"d/e/l", "../../a", true}, {"l", ".", true},      {"d/l", "..", true},    {"l", "..", false},
    };
    for (const cCase& c : cases)
        EXPECT_EQ(zipLinkStaysInside(c.fEntry, c.fTarget), c.fInside) << c.fEntry << " -> " << c.fTarget;
}

} // namespace
