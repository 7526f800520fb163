// Downloads through the registered manager, installs of downloaded content, and the install-slot probes.

#include "helpertool/trust/FileIdentity.h"
#include "platform/common/Alert.h"
#include "platform/linux/Elevator.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/FileContent.h"
#include "tests/support/FileOwner.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TableDownloadManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/ZipBuilder.h"

#include <functional>

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace DravelTest;
namespace stdfs = std::filesystem;

const std::string kTransferError = "An error occurred during data transfer, make sure there is enough disk space "
                                   "available. If this is not the problem, contact support.\n Error information:\n"
                                   "install: ";

class GlobalsInstalls : public cGlobalsFixture
{
protected:
    cDravelGlobals& globals()
    {
        if (!fGlobals)
            fGlobals = getDravelGlobals();
        return real(fGlobals);
    }
    pDravelGlobals fGlobals;
};

TEST_F(GlobalsInstalls, DownloadOperationsNeedARegisteredManager)
{
    cCountingProgress progress;
    EXPECT_EQ(errorOf([&] { globals().downloadToString(progress, "https://x/y"); }),
              "no download manager registered: downloads are not available");
    EXPECT_EQ(errorOf([&] { globals().resetDownloadStats(); }),
              "no download manager registered: downloads are not available");
}

TEST_F(GlobalsInstalls, DownloadsMakeFoldersResumeHashAndCount)
{
    put("user", "served/pack.bin", "0123456789");
    cScopedDownloadManager manager({{"https://cdn/pack.bin", pathOf("user", "served/pack.bin")}});
    cCountingProgress progress;
    const std::string whole = juce::MD5(juce::CharPointer_UTF8("0123456789")).toHexString().toStdString();

    EXPECT_EQ(globals().downloadResource(progress, "user", "Downloads/a/b/pack.bin", "https://cdn/pack.bin", false),
              whole);
    EXPECT_EQ(fileContent(pathOf("user", "Downloads/a/b/pack.bin")), "0123456789");
    EXPECT_EQ(globals().getResourceFileHash("user", "Downloads/a/b/pack.bin"), whole);

    // A partial file is continued, and the hash still covers all of it.
    put("user", "Downloads/part.bin", "0123");
    EXPECT_EQ(globals().downloadResource(progress, "user", "Downloads/part.bin", "https://cdn/pack.bin", true), whole);
    EXPECT_EQ(fileContent(pathOf("user", "Downloads/part.bin")), "0123456789");
    // Without resume the file starts again.
    put("user", "Downloads/part.bin", "xxxx");
    EXPECT_EQ(globals().downloadResource(progress, "user", "Downloads/part.bin", "https://cdn/pack.bin", false), whole);
    EXPECT_EQ(globals().downloadToString(progress, "https://cdn/pack.bin"),
              std::make_pair(std::string("0123456789"), whole));
    EXPECT_EQ(progress.reports, 4);

    unsigned long long total = 0;
    unsigned int speed = 0;
    globals().getDownloadStats(total, speed);
    EXPECT_EQ(total, 10u + 6u + 10u + 10u);
    globals().resetDownloadStats();
    globals().getDownloadStats(total, speed);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(speed, 0u);
    // One manager serves every download of the globals.
    EXPECT_EQ(manager.caBundles.size(), 1u);
}

TEST_F(GlobalsInstalls, DownloadFailuresPassTheManagersTexts)
{
    cScopedDownloadManager manager({});
    cCountingProgress progress;
    EXPECT_EQ(errorOf([&] { globals().downloadResource(progress, "user", "a.bin", "ftp://cdn/a.bin", false); }),
              "StartDownload URL must begin with https:// or http://");
    // A parent that is a regular file: the folders cannot be made.
    put("user", "blocker", "file");
    EXPECT_FALSE(errorOf([&] {
                     globals().downloadResource(progress, "user", "blocker/a.bin", "https://cdn/a.bin", false);
                 }).empty());
    EXPECT_EQ(fileContent(pathOf("user", "blocker")), "file");
}

TEST_F(GlobalsInstalls, CABundleIsTheTopLevelFileOfAppOrTheSystems)
{
    {
        // A bundle deeper in "app" is found by flat name but must not become the trust anchor.
        put("app", "deep/cacert.pem", "pem");
        cScopedDownloadManager manager({});
        globals().resetDownloadStats();
        ASSERT_EQ(manager.caBundles.size(), 1u);
        EXPECT_EQ(manager.caBundles[0], kSystemCABundle);
    }
    fGlobals.reset();
    flushDravelGlobals();
    put("app", "cacert.pem", "pem");
    cScopedDownloadManager manager({});
    globals().resetDownloadStats();
    ASSERT_EQ(manager.caBundles.size(), 1u);
    EXPECT_EQ(manager.caBundles[0], pathOf("app", "cacert.pem").string());
}

TEST_F(GlobalsInstalls, ZipIsExtractedOnlyWhenAsked)
{
    const std::string archive = zipArchive({{"inner.txt", "inside"}});
    put("user", "Downloads/X.ZIP", archive);
    globals().installResource("user", "Content", "user", "Downloads/X.ZIP", false, false, true);
    EXPECT_EQ(fileContent(pathOf("user", "Content/inner.txt")), "inside");

    globals().installResource("user", "Content/X.zip", "user", "Downloads/X.ZIP", false, false, false);
    EXPECT_EQ(fileContent(pathOf("user", "Content/X.zip")), archive);
    EXPECT_FALSE(stdfs::exists(pathOf("user", "Downloads/X.ZIP")));
}

TEST_F(GlobalsInstalls, MovesCopiesAndKeeps)
{
    const struct
    {
        bool keepSource, keepExisting, destinationExists;
        const char* expectedDestination;
        bool sourceRemains;
    } cases[] = {
        {false, false, false, "new", false}, {false, false, true, "new", false}, {true, false, true, "new", true},
        {true, false, false, "new", true},   {false, true, true, "old", true},   {true, true, true, "old", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keepSource << c.keepExisting << c.destinationExists);
        stdfs::remove_all(pathOf("user", "Install"));
        put("user", "Install/source.dat", "new");
        if (c.destinationExists)
            put("user", "Install/Target/dest.dat", "old");
        globals().installResource("user", "Install/Target/dest.dat", "user", "Install/source.dat", c.keepSource,
                                  c.keepExisting, true);
        EXPECT_EQ(fileContent(pathOf("user", "Install/Target/dest.dat")), c.expectedDestination);
        EXPECT_EQ(stdfs::exists(pathOf("user", "Install/source.dat")), c.sourceRemains);
        // Nothing of the replacement is left beside the destination.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(pathOf("user", "Install/Target")), {}), 1);
    }
}

TEST_F(GlobalsInstalls, AFailingCopyKeepsTheOldDestination)
{
    put("user", "Target/dest.dat", "old");
    // A source that is not there: the move (when tried) fails quietly, then the copy fails.
    for (bool keepSource : {false, true}) {
        SCOPED_TRACE(keepSource);
        const std::string error = errorOf([&] {
            globals().installResource("user", "Target/dest.dat", "user", "Downloads/none.dat", keepSource, false,
                                      false);
        });
        EXPECT_EQ(error.rfind(kTransferError, 0), 0u) << error;
        EXPECT_NE(error.find("\ninstall: copyFile() "), std::string::npos) << error;
        EXPECT_EQ(fileContent(pathOf("user", "Target/dest.dat")), "old");
        EXPECT_EQ(std::distance(stdfs::directory_iterator(pathOf("user", "Target")), {}), 1);
    }
}

TEST_F(GlobalsInstalls, InstallScriptRunsAsRootOnlyWhenVerified)
{
    stdfs::create_directories(pathOf("user", "Install Script OSX.app/Contents/MacOS"));
    const std::string program =
        pathOf("user", "Install Script OSX.app").string() + "/Contents/MacOS/Install Script OSX";
    // The verifier reads the program it is asked about: a missing one is never trusted.
    writeFile(program, "");
    {
        cScopedElevation elevation(nullptr);
        EXPECT_EQ(
            errorOf([&] { globals().installResource("user", "executeInstallScript", "", "", false, false, false); }),
            kTransferError + "Error: systemExecute: runAsRoot: no signature verifier, refusing to run " + program);
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        auto presenter = std::make_shared<cScriptedPresenter>();
        QIM::setAlertPresenter(presenter);
        cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
        elevation.elevator->answer = {QIM::iElevator::kRefused, {}};
        EXPECT_EQ(
            errorOf([&] { globals().installResource("user", "executeInstallScript", "", "", false, false, false); }),
            kTransferError + "the install script did not run (authorization refused)");
        QIM::setAlertPresenter(nullptr);
    }
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    globals().installResource("user", "executeInstallScript", "unused", "unused", false, false, false);
    ASSERT_EQ(elevation.elevator->calls.size(), 1u);
    EXPECT_EQ(elevation.elevator->calls[0], std::make_pair(program, std::string("/SILENT")));
}

TEST_F(GlobalsInstalls, SetAsExecutableGives0755)
{
    put("user", "tool", "#!/bin/sh\n");
    chmod(pathOf("user", "tool").c_str(), 0600);
    globals().installResource("setAsExecutable", "", "user", "tool", false, false, false);
    struct stat info;
    ASSERT_EQ(stat(pathOf("user", "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(GlobalsInstalls, SlotProbesSeeOtherProcessesOnly)
{
    const int own = globals().getInstallProcessIndex();
    ASSERT_GE(own, 0);
    EXPECT_FALSE(globals().isAnyInstallProductRunning());
    const int other = own == 3 ? 4 : 3;
    EXPECT_FALSE(globals().isInstallProcessRunning(other));

    QIM::infoTracing(true);
    cTraceCapture capture;
    cLockHolder holder(fShared, other == 3 ? "QIM_Process/03" : "QIM_Process/04");
    ASSERT_TRUE(holder.taken());
    EXPECT_TRUE(globals().isAnyInstallProductRunning());
    EXPECT_EQ(capture.linesContaining("isAnyInstallProductRunning: " + std::to_string(other) + " locked").size(), 1u);
    EXPECT_TRUE(globals().isInstallProcessRunning(other));
    holder.release();
    EXPECT_FALSE(globals().isInstallProcessRunning(other));
    EXPECT_FALSE(globals().isAnyInstallProductRunning());
}

// The root helper copy reaches files as its user: an install into a folder of root's writes as root, from a source
// its user can read, and leaves root's files there; a link the user planted to a file only root can read installs
// nothing. The filesystem ids would outlive the test, so the installs run in a child.
TEST_F(GlobalsInstalls, TheRootCopyInstallsIntoRootsFoldersOnlyWhatItsUserCanRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    cTempDir dir{"/tmp"};
    chmod(dir.path().c_str(), 0755);
    // The user looks for the domains' folders below the test's home as well.
    chmod(fHome.path().c_str(), 0755);
    for (const char* name : {"user", "app", "secret"})
        stdfs::create_directory(dir / name);
    writeFile(dir / "user" / "file.bin", "payload");
    writeFile(dir / "secret" / "key", "root only");
    chmod((dir / "secret").c_str(), 0700);
    stdfs::create_symlink(dir / "secret" / "key", dir / "user" / "link");
    for (const char* name : {"user", "user/file.bin"})
        ASSERT_EQ(chown((dir / name).c_str(), kNobodyUid, kNobodyUid), 0);
    iIOResourceInstance::overrideSystemPath("trustapp", folderOf(dir / "app"));
    iIOResourceInstance::overrideSystemPath("trustuser", folderOf(dir / "user"));
    cDravelGlobals& installer = globals();
    const std::string refused = kTransferError +
                                "the source cannot be read by the user: " + (dir / "user" / "link").string() +
                                ": Permission denied";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!QIM::adoptFileIds(kNobodyUid, kNobodyUid))
            _exit(10);
        installer.installResource("trustapp", "a/file.bin", "trustuser", "file.bin", false, false, false);
        if (errorOf([&] { installer.installResource("trustapp", "b/key", "trustuser", "link", true, false, false); }) !=
            refused)
            _exit(11);
        // Into the user's own folder nothing changes: the file is the user's.
        installer.installResource("trustuser", "back.bin", "trustapp", "a/file.bin", true, false, false);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 ids not adopted, 11 the planted link was not refused as expected";
    EXPECT_EQ(fileContent((dir / "app" / "a" / "file.bin").string()), "payload");
    EXPECT_EQ(ownerOf(dir / "app" / "a" / "file.bin"), 0u);
    EXPECT_FALSE(stdfs::exists(dir / "user" / "file.bin"));
    EXPECT_FALSE(stdfs::exists(dir / "app" / "b"));
    EXPECT_EQ(ownerOf(dir / "user" / "back.bin"), kNobodyUid);
}

// The root helper copy's folders for the tests below: "rootuser" belongs to the user (65534) and holds what the
// user planted, "rootapp" is root's, "secret" is root's alone (0700). The test's thread then acts with the user's
// file ids, as the copy's threads do.
class RootCopyWrites : public GlobalsInstalls
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        chmod(fDir.path().c_str(), 0755);
        // The user looks for the domains' folders below the test's home as well.
        chmod(fHome.path().c_str(), 0755);
        for (const char* name : {"user", "app", "secret"})
            stdfs::create_directory(fDir / name);
        writeFile(fDir / "secret" / "key", "root only");
        chmod((fDir / "secret").c_str(), 0700);
        iIOResourceInstance::overrideSystemPath("rootapp", folderOf(fDir / "app"));
        iIOResourceInstance::overrideSystemPath("rootuser", folderOf(fDir / "user"));
        // A system domain whose folder is not made yet (an override must exist when it is made).
        stdfs::create_directories(fDir / "app" / "new" / "deeper");
        iIOResourceInstance::overrideSystemPath("rootnew", folderOf(fDir / "app" / "new" / "deeper"));
        stdfs::remove_all(fDir / "app" / "new");
    }

    // Everything below "user" becomes the user's (links themselves, not what they name).
    void handToUser()
    {
        for (const auto& entry : stdfs::recursive_directory_iterator(fDir / "user"))
            ASSERT_EQ(lchown(entry.path().c_str(), kNobodyUid, kNobodyUid), 0) << entry.path();
        ASSERT_EQ(chown((fDir / "user").c_str(), kNobodyUid, kNobodyUid), 0);
    }

    // The calling thread reaches files as the user until the scope ends.
    struct cActingAsUser
    {
        cActingAsUser()
        {
            setfsgid(kNobodyUid);
            setfsuid(kNobodyUid);
        }
        ~cActingAsUser()
        {
            setfsuid(0);
            setfsgid(0);
        }
    };

    static mode_t modeOf(const stdfs::path& path)
    {
        struct stat status
        {};
        return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    cTempDir fDir{"/tmp"};
};

// A folder is walked as the user: its links are copied as links (never followed by root), neither a set-user-id
// bit nor a write permission for others is carried into root's folder, a part the user cannot read refuses the install
// and leaves nothing behind, and an existing destination is replaced or kept as for any install.
TEST_F(RootCopyWrites, AFolderIsReadAsTheUserAndWrittenAsRoot)
{
    const stdfs::path pack = fDir / "user" / "pack";
    stdfs::create_directories(pack / "sub");
    writeFile(pack / "a.txt", "a");
    writeFile(pack / "sub" / "run", "#!/bin/sh\n");
    stdfs::create_symlink("../a.txt", pack / "sub" / "up");
    stdfs::create_symlink(fDir / "secret" / "key", pack / "key");
    stdfs::create_directories(fDir / "user" / "closed" / "inner");
    writeFile(fDir / "user" / "closed" / "open.txt", "open");
    writeFile(pack / "open.txt", "open");
    handToUser();
    chmod((pack / "sub" / "run").c_str(), 04755);
    // Open to everyone in the user's folder, not in root's: others could plant links there.
    chmod((pack / "sub").c_str(), 0777);
    chmod((pack / "open.txt").c_str(), 0666);
    ASSERT_EQ(chown((fDir / "user" / "closed" / "inner").c_str(), 0, 0), 0);
    chmod((fDir / "user" / "closed" / "inner").c_str(), 0700);
    cDravelGlobals& installer = globals();
    const stdfs::path app = fDir / "app";
    {
        const cActingAsUser user;
        installer.installResource("rootapp", "pack", "rootuser", "pack", true, false, false);
    }
    EXPECT_EQ(fileContent((app / "pack" / "a.txt").string()), "a");
    EXPECT_EQ(ownerOf(app / "pack" / "a.txt"), 0u);
    EXPECT_EQ(ownerOf(app / "pack" / "sub"), 0u);
    EXPECT_EQ(modeOf(app / "pack" / "sub" / "run"), 0755u);
    EXPECT_EQ(modeOf(app / "pack" / "sub"), 0755u);
    EXPECT_EQ(modeOf(app / "pack" / "open.txt"), 0644u);
    EXPECT_EQ(stdfs::read_symlink(app / "pack" / "sub" / "up"), "../a.txt");
    EXPECT_EQ(stdfs::read_symlink(app / "pack" / "key"), fDir / "secret" / "key");

    {
        const cActingAsUser user;
        EXPECT_EQ(
            errorOf([&] { installer.installResource("rootapp", "closed", "rootuser", "closed", true, false, false); }),
            kTransferError + "the source cannot be read by the user: " + (fDir / "user" / "closed").string() +
                "/inner: Permission denied");
        // Replaced, and the source removed as the user.
        writeFile(pack / "a.txt", "b");
        stdfs::remove_all(pack / "sub");
        installer.installResource("rootapp", "pack", "rootuser", "pack", false, false, false);
        writeFile(fDir / "user" / "pack2", "c");
        installer.installResource("rootapp", "pack", "rootuser", "pack2", false, true, false);
    }
    EXPECT_FALSE(stdfs::exists(app / "closed"));
    EXPECT_EQ(fileContent((app / "pack" / "a.txt").string()), "b");
    EXPECT_FALSE(stdfs::exists(app / "pack" / "sub"));
    EXPECT_FALSE(stdfs::exists(app / "pack.installing"));
    EXPECT_FALSE(stdfs::exists(pack));
    // Kept: the old destination, and the source of the skipped install.
    EXPECT_TRUE(stdfs::is_directory(app / "pack"));
    EXPECT_EQ(fileContent((fDir / "user" / "pack2").string()), "c");
}

// The scripts' other writes into root's folders (saves, copies, removals) are root's, from sources read as the
// user; what goes into the user's own folders stays the user's.
TEST_F(RootCopyWrites, SavesCopiesAndRemovalsInRootsFoldersAreRoots)
{
    writeFile(fDir / "user" / "file.bin", "payload");
    stdfs::create_symlink(fDir / "secret" / "key", fDir / "user" / "link");
    handToUser();
    cDravelGlobals& installer = globals();
    const stdfs::path app = fDir / "app";
    {
        const cActingAsUser user;
        installer.saveTextResource("rootapp", "notes/n.txt", false, "text", false);
        installer.saveTextResource("rootapp", "notes/n.txt", false, " more", true);
        const std::string table = "bytes";
        installer.saveRawResource("rootapp", "raw.bin", false, table.data(), 5, false);
        installer.copyResource("rootapp", "copy.bin", "rootuser", "file.bin", false, false);
        EXPECT_EQ(errorOf([&] { installer.copyResource("rootapp", "stolen", "rootuser", "link", false, false); }),
                  "boost::filesystem::status: Permission denied [system:13]: \"" + (fDir / "user" / "link").string() +
                      "\"");
        installer.removeResource("rootapp", "raw.bin", false);
        installer.saveTextResource("rootuser", "mine.txt", false, "mine", false);
        installer.saveTextResource("rootnew", "first.txt", false, "first", false);
    }
    EXPECT_EQ(fileContent((app / "new" / "deeper" / "first.txt").string()), "first");
    EXPECT_EQ(ownerOf(app / "new"), 0u);
    EXPECT_EQ(fileContent((app / "notes" / "n.txt").string()), "text more");
    EXPECT_EQ(ownerOf(app / "notes" / "n.txt"), 0u);
    EXPECT_EQ(ownerOf(app / "notes"), 0u);
    EXPECT_EQ(fileContent((app / "copy.bin").string()), "payload");
    EXPECT_EQ(ownerOf(app / "copy.bin"), 0u);
    EXPECT_FALSE(stdfs::exists(app / "stolen"));
    EXPECT_FALSE(stdfs::exists(app / "raw.bin"));
    EXPECT_EQ(ownerOf(fDir / "user" / "mine.txt"), kNobodyUid);
}

// Downloads into root's folders: the folders and the file are made as root and the transfer writes through
// them; a continued file stays root's and loses a set-user-id bit, a link in the file's place or on its way is
// not followed, and a download into the user's own folder stays the user's.
TEST_F(RootCopyWrites, DownloadsIntoRootsFoldersAreRoots)
{
    writeFile(fDir / "served.bin", "0123456789");
    cScopedDownloadManager manager({{"https://cdn/pack.bin", fDir / "served.bin"}});
    const stdfs::path app = fDir / "app";
    stdfs::create_directories(app / "dl");
    writeFile(app / "dl" / "part.bin", "0123");
    // Whole already: continuing it writes nothing, so nothing but the open clears the bit.
    writeFile(app / "dl" / "whole.bin", "0123456789");
    chmod((app / "dl" / "whole.bin").c_str(), 04755);
    stdfs::create_symlink(fDir / "secret" / "key", app / "dl" / "link.bin");
    // As an install copies a link from the user's folders: a folder of the user's, reached through root's.
    stdfs::create_directories(fDir / "user" / "elsewhere");
    stdfs::create_directory_symlink(fDir / "user" / "elsewhere", app / "linked");
    handToUser();
    const std::string whole = juce::MD5(juce::CharPointer_UTF8("0123456789")).toHexString().toStdString();
    cDravelGlobals& installer = globals();
    cCountingProgress progress;
    {
        const cActingAsUser user;
        EXPECT_EQ(installer.downloadResource(progress, "rootapp", "dl/a/pack.bin", "https://cdn/pack.bin", false),
                  whole);
        EXPECT_EQ(installer.downloadResource(progress, "rootapp", "dl/part.bin", "https://cdn/pack.bin", true), whole);
        EXPECT_EQ(installer.getResourceFileHash("rootapp", "dl/part.bin"), whole);
        EXPECT_EQ(installer.downloadResource(progress, "rootapp", "dl/whole.bin", "https://cdn/pack.bin", true), whole);
        EXPECT_EQ(errorOf([&] {
                      installer.downloadResource(progress, "rootapp", "dl/link.bin", "https://cdn/pack.bin", false);
                  }),
                  "cDownloadManager: could not create file: " + (app / "dl" / "link.bin").string() +
                      ", Too many levels of symbolic links");
        EXPECT_EQ(errorOf([&] {
                      installer.downloadResource(progress, "rootapp", "linked/pack.bin", "https://cdn/pack.bin", false);
                  }),
                  "cDownloadManager: could not create file: " + (app / "linked" / "pack.bin").string() +
                      ", Not a directory");
        // A refused address makes no file.
        EXPECT_EQ(errorOf([&] {
                      installer.downloadResource(progress, "rootapp", "dl/refused.bin", "ftp://cdn/pack.bin", false);
                  }),
                  "StartDownload URL must begin with https:// or http://");
        EXPECT_FALSE(stdfs::exists(app / "dl" / "refused.bin"));
        EXPECT_EQ(installer.downloadResource(progress, "rootnew", "pack.bin", "https://cdn/pack.bin", false), whole);
        EXPECT_EQ(installer.downloadResource(progress, "rootuser", "pack.bin", "https://cdn/pack.bin", false), whole);
    }
    for (const stdfs::path& file : {app / "dl" / "a" / "pack.bin", app / "dl" / "part.bin",
                                    app / "new" / "deeper" / "pack.bin", fDir / "user" / "pack.bin"})
        EXPECT_EQ(fileContent(file.string()), "0123456789") << file;
    for (const stdfs::path& made : {app / "dl" / "a", app / "dl" / "a" / "pack.bin", app / "new"})
        EXPECT_EQ(ownerOf(made), 0u) << made;
    EXPECT_EQ(ownerOf(app / "dl" / "part.bin"), 0u);
    EXPECT_EQ(modeOf(app / "dl" / "whole.bin"), 0755u);
    EXPECT_EQ(fileContent((fDir / "secret" / "key").string()), "root only");
    EXPECT_TRUE(stdfs::is_empty(fDir / "user" / "elsewhere"));
    EXPECT_EQ(ownerOf(fDir / "user" / "pack.bin"), kNobodyUid);
}

// A zipped program in root's folder is unpacked beside its archive as root, from an archive its user can read,
// without the set-user-id bit the archive asks for, and then started; one its user cannot read, or one whose
// folder is reached through a link, unpacks nothing.
TEST_F(RootCopyWrites, AZippedProgramInRootsFolderIsUnpackedAsRoot)
{
    const stdfs::path tools = fDir / "app" / "tools";
    stdfs::create_directories(tools);
    writeFile(tools / "prog.zip", zipArchive({{"prog", "#!/bin/sh\nexit 0\n", S_IFREG | 04755}}));
    writeFile(tools / "closed.zip", zipArchive({{"closed", "#!/bin/sh\nexit 0\n", S_IFREG | 0755}}));
    chmod((tools / "closed.zip").c_str(), 0600);
    // As an install copies a link from the user's folders: the user's folder, reached through root's.
    stdfs::create_directories(fDir / "user" / "kit");
    writeFile(fDir / "user" / "kit" / "prog.zip", zipArchive({{"prog", "#!/bin/sh\nexit 0\n", S_IFREG | 0755}}));
    stdfs::create_directory_symlink(fDir / "user" / "kit", tools / "kit");
    handToUser();
    auto verifier = std::make_shared<cFixedVerifier>(true);
    cScopedElevation elevation(verifier);
    cDravelGlobals& installer = globals();
    {
        const cActingAsUser user;
        EXPECT_TRUE(installer.execute("exe", "rootapp", "tools/prog.zip", false, "", false, ""));
        EXPECT_EQ(errorOf([&] { installer.execute("exe", "rootapp", "tools/closed.zip", false, "", false, ""); }),
                  "the source cannot be read by the user: " + (tools / "closed.zip").string() + ": Permission denied");
        EXPECT_EQ(errorOf([&] { installer.execute("exe", "rootapp", "tools/kit/prog.zip", false, "", false, ""); }),
                  "extractFile() failed: Not a directory | source: rootapp:tools/kit/prog.zip | destination: "
                  "rootapp:tools/kit");
    }
    EXPECT_EQ(ownerOf(tools / "prog"), 0u);
    EXPECT_EQ(modeOf(tools / "prog"), 0755u);
    EXPECT_EQ(verifier->programs, std::vector<std::string>{(tools / "prog").string()});
    EXPECT_FALSE(stdfs::exists(tools / "closed"));
    EXPECT_FALSE(stdfs::exists(fDir / "user" / "kit" / "prog"));
}

// Making a file in root's folder executable is root's; the file is reached without following a link, since one
// copied from the user's folders may name any file.
TEST_F(RootCopyWrites, SetAsExecutableInRootsFoldersIsRootsAndFollowsNoLink)
{
    const stdfs::path app = fDir / "app";
    stdfs::create_directories(app / "bin");
    writeFile(app / "bin" / "tool", "#!/bin/sh\n");
    chmod((fDir / "secret" / "key").c_str(), 0600);
    stdfs::create_symlink(fDir / "secret" / "key", app / "bin" / "key");
    stdfs::create_directory_symlink(fDir / "secret", app / "secret");
    handToUser();
    cDravelGlobals& installer = globals();
    {
        const cActingAsUser user;
        installer.installResource("setAsExecutable", "", "rootapp", "bin/tool", false, false, false);
        const std::pair<const char*, const char*> links[] = {{"bin/key", "Too many levels of symbolic links"},
                                                             {"secret/key", "Not a directory"}};
        for (const auto& [link, reason] : links)
            EXPECT_EQ(errorOf([&, link = link] {
                          installer.installResource("setAsExecutable", "", "rootapp", link, false, false, false);
                      }),
                      kTransferError + "setAsExecutable() failed: " + reason + " | resource: rootapp:" + link);
        // The user's own files stay the user's to change.
        writeFile(fDir / "user" / "mine", "");
        installer.installResource("setAsExecutable", "", "rootuser", "mine", false, false, false);
    }
    EXPECT_EQ(modeOf(app / "bin" / "tool"), 0755u);
    EXPECT_EQ(modeOf(fDir / "secret" / "key"), 0600u);
    EXPECT_EQ(modeOf(fDir / "user" / "mine"), 0755u);
}

// A link in root's folders may have been copied there from the user's: root's saves, copies, removals and
// installs never pass through one, and write through one only by replacing it. Removing the link itself is fine.
TEST_F(RootCopyWrites, RootsWritesDoNotPassThroughLinksInItsFolders)
{
    const stdfs::path app = fDir / "app";
    stdfs::create_directories(fDir / "user" / "elsewhere");
    writeFile(fDir / "user" / "elsewhere" / "x", "users");
    writeFile(fDir / "user" / "file.bin", "payload");
    stdfs::create_directory_symlink(fDir / "user" / "elsewhere", app / "linked");
    stdfs::create_symlink(fDir / "secret" / "key", app / "key");
    stdfs::create_symlink(fDir / "secret" / "key", app / "key2");
    handToUser();
    cDravelGlobals& installer = globals();
    const std::string refused = "root does not write through a link in its folders: rootapp:";
    {
        const cActingAsUser user;
        const std::pair<const char*, std::function<void()>> cases[] = {
            {"linked/n.txt", [&] { installer.saveTextResource("rootapp", "linked/n.txt", false, "n", false); }},
            {"key", [&] { installer.saveTextResource("rootapp", "key", false, " appended", true); }},
            {"linked/c.bin",
             [&] { installer.copyResource("rootapp", "linked/c.bin", "rootuser", "file.bin", false, false); }},
            {"linked/x", [&] { installer.removeResource("rootapp", "linked/x", false); }},
        };
        for (const auto& [path, write] : cases)
            EXPECT_EQ(errorOf(write), refused + path) << path;
        EXPECT_EQ(errorOf([&] {
                      installer.installResource("rootapp", "linked/i.bin", "rootuser", "file.bin", true, false, false);
                  }),
                  kTransferError + refused + "linked/i.bin");
        installer.removeResource("rootapp", "key2", false);
        installer.installResource("rootapp", "key", "rootuser", "file.bin", true, false, false);
    }
    EXPECT_EQ(std::vector<stdfs::path>(stdfs::directory_iterator(fDir / "user" / "elsewhere"), {}),
              std::vector<stdfs::path>{fDir / "user" / "elsewhere" / "x"});
    EXPECT_EQ(fileContent((fDir / "secret" / "key").string()), "root only");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(app / "key2")));
    EXPECT_EQ(fileContent((app / "key").string()), "payload");
    EXPECT_FALSE(stdfs::is_symlink(app / "key"));
}

} // namespace
