// The system domains and their overrides, the user folder from "user.csv", the recursive copy, the text reads,
// the command-line flags, the identity texts and the slot order of the instance's interface.

#include "dravel/resources/ApplicationBundle.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "dravel/resources/cIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "tests/support/FileContent.h"
#include "tests/support/ResourceFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TraceCapture.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace DravelTest;
namespace fs = std::filesystem;

// Adds nothing to the private home; the derived name just groups these tests.
class SystemDomains : public cResourceFixture
{};

TEST_F(SystemDomains, PerUserDomainsLieInTheXdgFolders)
{
    // The desktop folder is not made on demand. It has to exist before it is asked for, as the
    // test of missing base folders shows.
    fs::create_directories(fHome / "Desktop");
    const struct
    {
        // "user" and "extmidi" share the data folder, and the lock folder lies within the cache
        // folder as long as no runtime folder is usable.
        const char* domain;
        fs::path folder;
    } cases[] = {
        {"user", fHome / "data"},   {"extmidi", fHome / "data"},    {"logs", fHome / "state" / "Logs"},
        {"cache", fHome / "cache"}, {"desktop", fHome / "Desktop"}, {"locks", fHome / "cache" / "com.qimaudio.locks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(iIOResourceInstance::getSystemPath(c.domain), folderOf(c.folder));
    }
    // Missing per-user base folders are made private; the state folder as well as its "Logs".
    for (const fs::path& folder : {fHome / "state", fHome / "state" / "Logs", fHome / "cache", fHome / "data"}) {
        struct stat info = {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        // The mask drops the file type bits, leaving the permissions: the owner may do everything,
        // group and others nothing.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

// A runtime folder that does not exist (or is a file) leaves the locks in the cache folder, as an unset one does,
// and says so once.
TEST_F(SystemDomains, LocksPreferTheRuntimeFolderWhenItIsOne)
{
    fs::create_directories(fHome / "run");
    std::ofstream(fHome / "file") << "x";
    // A usable runtime folder wins; a missing path and a plain file both fall back to the cache
    // folder. The missing one comes twice, so that the message would repeat if it were not limited
    // to once.
    const struct
    {
        fs::path runtime;
        fs::path base;
    } cases[] = {
        {fHome / "run", fHome / "run"},
        {fHome / "missing", fHome / "cache"},
        {fHome / "file", fHome / "cache"},
        {fHome / "missing", fHome / "cache"},
    };
    cTraceCapture trace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime);
        // Set anew in each round and gone at its end, so the cases do not affect one another.
        cScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.c_str());
        EXPECT_EQ(iIOResourceInstance::getSystemPath("locks"), folderOf(c.base / "com.qimaudio.locks"));
    }
    // Once a process: a test before this one may have met an unusable folder of the environment.
    EXPECT_LE(trace.linesContaining("is no folder: the per-user locks go to the cache folder").size(), 1u);
    // The fallback is an ordinary outcome and must not leave a stack trace in the log.
    EXPECT_TRUE(trace.linesContaining("traceStack").empty());
}

TEST_F(SystemDomains, SharedDomainsLieBelowTheLocalFolders)
{
    // With the overrides gone, the built-in rules answer, and the table below can name the
    // machine's real folders.
    iIOResourceInstance::clearSystemPathOverridesForTest();
    // The base and the full folder are listed apart because only the base has to exist. The
    // expected result therefore depends on the machine: where /opt is missing, "prg" must give the
    // error that names /opt.
    const struct
    {
        const char* domain;
        const char* base;
        const char* folder;
    } cases[] = {
        {"app", "/usr/local/share", "/usr/local/share/"},
        {"app_kd", "/usr/local/share", "/usr/local/share/Korvane Drums/"},
        {"aax", "/usr/local/share", "/usr/local/share/Avid/Audio/Plug-Ins/"},
        {"rtas", "/usr/local/share", "/usr/local/share/Digidesign/Plug-Ins/"},
        {"gbi", "/usr/local/share", "/usr/local/share/GarageBand/Instrument Library/Track Settings/Software/"},
        {"prg", "/opt", "/opt/"},
        {"vst", "/usr/local/lib", "/usr/local/lib/vst/"},
        {"vst3", "/usr/local/lib", "/usr/local/lib/vst3/"},
        {"au", "/usr/local/lib", "/usr/local/lib/Components/"},
        {"root", "/usr/local", "/usr/local/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        // A missing fixed subfolder is no error; a missing base folder is.
        if (fs::is_directory(c.base))
            EXPECT_EQ(iIOResourceInstance::getSystemPath(c.domain), W(c.folder));
        else
            EXPECT_EQ(errorOf([&] { iIOResourceInstance::getSystemPath(c.domain); }),
                      std::string("getSystemPath: path is not a directory: ") + c.base);
    }
}

// The two errors differ: a known domain names the folder that is missing, an unknown one repeats
// the name. "User" is unknown because domain names keep their letter case.
TEST_F(SystemDomains, MissingBaseFolderAndUnknownNamesAreErrors)
{
    EXPECT_EQ(errorOf([] { iIOResourceInstance::getSystemPath("desktop"); }),
              "getSystemPath: path is not a directory: " + (fHome / "Desktop").string());
    for (const char* name : {"nosuch", "", "User", "config", "raw", "prg_x86", "luasystem"})
        EXPECT_EQ(errorOf([&] { iIOResourceInstance::getSystemPath(name); }),
                  std::string("getSystemPath: Unknown domain: ") + name);
}

TEST_F(SystemDomains, TempFollowsTheEnvironmentWithOneSlash)
{
    const std::string tmp = (fHome / "tmpx").string();
    fs::create_directories(tmp);
    // The value may come with or without its closing slash; the result ends in exactly one, so
    // callers can append a name directly.
    for (const std::string& value : {tmp, tmp + "/"}) {
        cScopedEnv env("TMPDIR", value.c_str());
        EXPECT_EQ(iIOResourceInstance::getSystemPath("temp"), W(tmp) + L"/");
    }
    // TMPDIR from the loop is out of scope here, and TMP names the folder in its place.
    cScopedEnv env("TMP", tmp.c_str());
    EXPECT_EQ(iIOResourceInstance::getSystemPath("temp"), W(tmp) + L"/");
}

TEST_F(SystemDomains, BinaryIsTheFolderThatHoldsTheProgram)
{
    iIOResourceInstance::clearSystemPathOverridesForTest();
    // On Linux this link leads to the running program, which makes the expected folder and file
    // name independent of how the test was started.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(iIOResourceInstance::getSystemPath("binary"), folderOf(exe.parent_path()));
    EXPECT_EQ(std::string(fInstance->getBinaryName()), exe.filename().string());
}

TEST(ApplicationBundle, TheBundleLayoutIsKept)
{
    // Only the exact form X.app/Contents/MacOS/program is reduced to its bundle. For a helper
    // inside another bundle the innermost one wins, and a path that misses any of these parts
    // comes back unchanged.
    const struct
    {
        const char* executable;
        const char* bundle;
    } cases[] = {
        {"/opt/QIM Tandrel.app/Contents/MacOS/QIM Tandrel", "/opt/QIM Tandrel.app"},
        {"/opt/QIM Tandrel.app/Contents/Resources/QIM Tandrel Helper.app/Contents/MacOS/QIM Tandrel Helper",
         "/opt/QIM Tandrel.app/Contents/Resources/QIM Tandrel Helper.app"},
        {"/usr/bin/tandrel", "/usr/bin/tandrel"},
        {"/opt/Tandrel/Contents/MacOS/x", "/opt/Tandrel/Contents/MacOS/x"},
        {"/opt/T.app/Contents/Other/x", "/opt/T.app/Contents/Other/x"},
        {"/opt/T.app/Stuff/MacOS/x", "/opt/T.app/Stuff/MacOS/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QIM::applicationBundleFor(c.executable).string(), c.bundle) << c.executable;
}

TEST_F(SystemDomains, OverridesAreStoredVerbatimWhenSomethingExists)
{
    cTraceCapture trace;
    QIM::infoTracing(true);
    const std::wstring missing = W((fHome / "missing").string());
    // An override whose path does not exist is dropped with a warning, so the domain keeps its
    // earlier answer and does not turn into an error.
    iIOResourceInstance::overrideSystemPath("user", missing);
    EXPECT_EQ(iIOResourceInstance::getSystemPath("user"), folderOf(fHome / "data"));
    EXPECT_EQ(trace
                  .linesContaining("overrideSystemPath: WARNING: the supplied path \"" + ConvertToUTF8(missing) +
                                   "\" does not exist. Ignoring override")
                  .size(),
              1u);

    const std::wstring folder = W((fHome / "mine").string()); // no trailing "/": kept as it is
    fs::create_directories(fHome / "mine");
    iIOResourceInstance::overrideSystemPath("user", folder);
    EXPECT_EQ(iIOResourceInstance::getSystemPath("user"), folder);
    // The product folder is joined without a separator: an override ending in "mine" gives
    // "mineQIM Tandrel/". Whoever sets an override has to supply the closing slash.
    EXPECT_EQ(fInstance->getResourcePath("user", nullptr), folder + L"QIM Tandrel/");

    writeFile(fHome / "afile", "x");
    // The check asks whether something exists, not whether it is a folder, so a plain file is
    // accepted as well.
    iIOResourceInstance::overrideSystemPath("desktop", W((fHome / "afile").string()));
    EXPECT_EQ(iIOResourceInstance::getSystemPath("desktop"), W((fHome / "afile").string()));
    // Any name may be overridden; "getSystemPathI" itself ignores overrides.
    iIOResourceInstance::overrideSystemPath("nosuch", folder);
    EXPECT_EQ(iIOResourceInstance::getSystemPath("nosuch"), folder);
    EXPECT_EQ(errorOf([] { getSystemPathI("nosuch"); }), "getSystemPath: Unknown domain: nosuch");
    QIM::infoTracing(false);
}

class UserPath : public cResourceFixture
{
protected:
    // The table is read from the product folder of the "user" domain, while the folders made from
    // its ids lie below the separate folder fHome/F.
    fs::path userTable() const { return fHome / "data" / "QIM Tandrel" / "user.csv"; }
    std::wstring userPathOf(const std::string& product)
    {
        return fInstance->getUserPath(folderOf(fHome / "F"), W(product));
    }
};

// The table holds a valid id, yet these two products get the given folder without an id subfolder.
TEST_F(UserPath, InstallerAndDrumProductKeepTheirFilesInTheFolder)
{
    writeFile(userTable(), "12345,x");
    for (const char* product : {"QIM Tandrel", "Korvane Drums"})
        EXPECT_EQ(userPathOf(product), folderOf(fHome / "F"));
}

TEST_F(UserPath, UserIdFromTheTable)
{
    const std::wstring F = folderOf(fHome / "F");
    // The id is the first field of the first line. Quotes are taken off, spaces are kept, and a
    // carriage return ends the line without becoming part of the id. A missing table, an empty one
    // or an empty first field gives the anonymous id -1.
    const struct
    {
        const char* table; // nullptr: no "user.csv"
        const wchar_t* folder;
    } cases[] = {
        {nullptr, L"-1/"},  {"12345,x", L"12345/"}, {"12345\r\nother", L"12345/"},
        {",x", L"-1/"},     {"", L"-1/"},           {"\"a b\",x", L"a b/"},
        {" 7 ,x", L" 7 /"}, {"-1", L"-1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table ? c.table : "(none)");
        // The previous case's table is removed first, so the case without a table really has none.
        fs::remove(userTable());
        if (c.table)
            writeFile(userTable(), c.table);
        EXPECT_EQ(userPathOf("Other"), F + c.folder);
    }
}

// A user id becomes a folder name: one that is not a plain name would leave the user folder.
TEST_F(UserPath, RefusedIdsCountAsAnonymous)
{
    cTraceCapture trace;
    for (const char* id : {".", "..", "a/b", "\"../x\"", "/abs", "\"..\",x"}) {
        SCOPED_TRACE(id);
        // Each id has to bring its own message; without clearing, the count would grow with every
        // round.
        trace.clear();
        writeFile(userTable(), id);
        EXPECT_EQ(userPathOf("Other"), folderOf(fHome / "F") + L"-1/");
        EXPECT_EQ(trace.linesContaining("is not a plain folder name; using -1").size(), 1u);
    }
    // Taken literally, the id "../x" below F would have led to this folder.
    EXPECT_FALSE(fs::exists(fHome / "x"));
}

// The first request for a new id copies the anonymous folder to it. It is a copy and not a move,
// so the next new user finds the same starting files.
TEST_F(UserPath, AnonymousFolderSeedsANewUsersFolder)
{
    writeFile(fHome / "F" / "-1" / "Settings" / "a.txt", "anon");
    writeFile(userTable(), "12345,x");
    EXPECT_EQ(userPathOf("Other"), folderOf(fHome / "F") + L"12345/");
    EXPECT_EQ(fileContent(fHome / "F" / "12345" / "Settings" / "a.txt"), "anon");
    EXPECT_TRUE(fs::exists(fHome / "F" / "-1" / "Settings" / "a.txt"));

    // An existing folder of the user is left as it is.
    writeFile(fHome / "F" / "-1" / "Settings" / "a.txt", "changed");
    userPathOf("Other");
    // Still the old text: the folder already existed at the second request, so the later change to
    // the anonymous settings is not carried over.
    EXPECT_EQ(fileContent(fHome / "F" / "12345" / "Settings" / "a.txt"), "anon");
}

// Something exists at the table's path but cannot be read as text. That is reported and not
// treated as anonymous, which would quietly switch a user to another folder.
TEST_F(UserPath, AnUnreadableTableIsAnError)
{
    fs::create_directories(userTable()); // a folder where the table should be
    EXPECT_NE(errorOf([&] { userPathOf("Other"); }).find("loadTextFile() failure"), std::string::npos);
}

class CopyRecursive : public cResourceFixture
{};

// A file is not placed inside an existing folder of the target's name: the target is the final
// name, so the two kinds have to agree. The error lists source and target.
TEST_F(CopyRecursive, FileOntoAFolderIsAMismatch)
{
    writeFile(fHome / "src.txt", "s");
    fs::create_directories(fHome / "dir");
    EXPECT_EQ(
        errorOf([&] { cIOResourceInstance::copyRecursive((fHome / "src.txt").string(), (fHome / "dir").string()); }),
        "copyRecursive() mismatching file vs dirs? " + (fHome / "src.txt").string() + "  " + (fHome / "dir").string());
}

// Missing parent folders of the target are created on the way, and a target file that already
// exists is replaced.
TEST_F(CopyRecursive, FileIntoMissingFoldersAndOverAFile)
{
    writeFile(fHome / "src.txt", "new");
    cIOResourceInstance::copyRecursive((fHome / "src.txt").string(), (fHome / "a" / "b" / "dst.txt").string());
    EXPECT_EQ(fileContent(fHome / "a" / "b" / "dst.txt"), "new");
    writeFile(fHome / "src.txt", "newer");
    cIOResourceInstance::copyRecursive((fHome / "src.txt").string(), (fHome / "a" / "b" / "dst.txt").string());
    EXPECT_EQ(fileContent(fHome / "a" / "b" / "dst.txt"), "newer");
}

// Copying onto an existing folder merges: equal names take the source's content, new subfolders
// are added, and files known only to the target stay.
TEST_F(CopyRecursive, FolderMergesIntoAFolder)
{
    writeFile(fHome / "src" / "same.txt", "from src");
    writeFile(fHome / "src" / "sub" / "deep.txt", "deep");
    writeFile(fHome / "dst" / "same.txt", "old");
    writeFile(fHome / "dst" / "own.txt", "own");
    cIOResourceInstance::copyRecursive((fHome / "src").string(), (fHome / "dst").string());
    EXPECT_EQ(fileContent(fHome / "dst" / "same.txt"), "from src");
    EXPECT_EQ(fileContent(fHome / "dst" / "sub" / "deep.txt"), "deep");
    EXPECT_EQ(fileContent(fHome / "dst" / "own.txt"), "own");
}

// Checks just that there is an error, since its text is not fixed here.
TEST_F(CopyRecursive, MissingSourceIsAnError)
{
    EXPECT_FALSE(errorOf([&] {
                     cIOResourceInstance::copyRecursive((fHome / "none").string(), (fHome / "x").string());
                 }).empty());
}

class TextReads : public cResourceFixture
{};

TEST_F(TextReads, LoadTextFileAppendsTheBytesAndOneNul)
{
    const fs::path folder = fHome / "data" / "QIM Tandrel";
    writeFile(folder / "empty.txt", "");
    // The length is given because the string would otherwise end at its embedded null.
    writeFile(folder / "text.txt", std::string("a\0b", 3));
    std::vector<char> out;
    fInstance->loadTextFile("user", "empty.txt", out);
    EXPECT_EQ(out, std::vector<char>{'\0'});
    out = {'x'};
    fInstance->loadTextFile("user", "text.txt", out);
    // The bytes are added behind the existing content, here "x", and the null inside the file
    // survives. A caller that reuses a buffer has to clear it, and may read the result as text
    // because of the closing null.
    EXPECT_EQ(out, (std::vector<char>{'x', 'a', '\0', 'b', '\0'}));
}

// A failed read leaves the buffer as it was, without the closing null. The message begins with the
// type of the error and contains the full path of the file.
TEST_F(TextReads, MissingFileIsAFilesystemError)
{
    std::vector<char> out{'k'};
    const std::string error = errorOf([&] { fInstance->loadTextFile("user", "missing.txt", out); });
    EXPECT_EQ(error.rfind("xFilesystemError: loadTextFile() failure", 0), 0u) << error;
    EXPECT_NE(error.find((fHome / "data" / "QIM Tandrel" / "missing.txt").string()), std::string::npos);
    EXPECT_EQ(out, std::vector<char>{'k'});
}

TEST_F(TextReads, ResourceExistsForFilesAndFolders)
{
    writeFile(fHome / "data" / "QIM Tandrel" / "f.txt", "");
    fs::create_directories(fHome / "data" / "QIM Tandrel" / "dir");
    EXPECT_TRUE(fInstance->resourceExists("user", "f.txt"));
    EXPECT_TRUE(fInstance->resourceExists("user", "dir"));
    // A null name stands for the domain's own product folder.
    EXPECT_TRUE(fInstance->resourceExists("user", nullptr));
    EXPECT_FALSE(fInstance->resourceExists("user", "none"));
}

// A null domain gives just "NULL", whatever the name is, while a null name still shows its domain.
// Empty strings are not null, so two of them leave the bare colon.
TEST(ResourceText, NullPartsReadNULL)
{
    EXPECT_EQ(resourceAsString("app", nullptr), "app:NULL");
    EXPECT_EQ(resourceAsString(nullptr, "x"), "NULL");
    EXPECT_EQ(resourceAsString(nullptr, nullptr), "NULL");
    EXPECT_EQ(resourceAsString("app", "a/b"), "app:a/b");
    EXPECT_EQ(resourceAsString("", ""), ":");
}

TEST(CommandLineFlags, Table)
{
    // An argument counts as a whole: "isRootDaemon" with text before or after it, or inside a
    // link, is ignored. The first "appMode=" wins, so "Main" hides a later "Helper". Its key is
    // case-sensitive; its value is compared without regard to case, yet the postfix repeats it as
    // typed, after a space. The first argument is examined like the others and not skipped as the
    // program name.
    const struct
    {
        std::vector<std::string> args;
        bool rootDaemon;
        bool helper;
        const char* postfix;
    } cases[] = {
        {{}, false, false, ""},
        {{"isRootDaemon"}, true, false, ""},
        {{"prog", "appMode=Helper", "isRootDaemon"}, true, true, " Helper"},
        {{"appMode=Helper"}, false, true, " Helper"},
        {{"appMode=Helperx"}, false, false, " Helperx"},
        {{"appMode=helper"}, false, true, " helper"},
        {{"appMode="}, false, false, " "},
        {{"appMode=Main", "appMode=Helper"}, false, false, " Main"},
        {{"xappMode=Helper"}, false, false, ""},
        {{"AppMode=Helper", "APPMODE=Helper"}, false, false, ""}, // the key keeps its letter case
        {{"qimtandrel://open?x=isRootDaemon&appMode=Helper"}, false, false, ""},
        {{"isRootDaemonX", "-isRootDaemon", "isrootdaemon"}, false, false, ""},
    };
    for (const auto& c : cases) {
        const auto flags = DravelStandalone::parseCommandLineFlags(c.args);
        EXPECT_EQ(flags.fRootDaemon, c.rootDaemon) << testing::PrintToString(c.args);
        EXPECT_EQ(flags.fHelper, c.helper) << testing::PrintToString(c.args);
        EXPECT_EQ(flags.fAppModePostfix, c.postfix) << testing::PrintToString(c.args);
    }
}

// Nothing has stored a command line in the test process; the queries must then answer with plain
// defaults.
TEST(CommandLineFlags, NoStoredArgumentsMeanNoFlags)
{
    EXPECT_FALSE(DravelStandalone::isRunningInRootDaemon());
    EXPECT_FALSE(DravelStandalone::isHelperProcess());
    EXPECT_EQ(DravelStandalone::getAppModePostfix(), "");
}

TEST(Identity, Texts)
{
    for (const char* name :
         {getDravelTandrelName(), getDravelProductLineName(), getDravelPluginName(), getDravelProductId()})
        EXPECT_STREQ(name, "QIM Tandrel");
    EXPECT_STREQ(getDravelPluginManufacturer(), "QIM Audio");
    EXPECT_STREQ(getDravelPluginVersion(), "4.0.6");
    // Compares the two pointers, not the texts: repeated calls return the same storage.
    EXPECT_EQ(getDravelPluginVersion(), getDravelPluginVersion());
}

// The slot of a virtual function in its class's table: under the Itanium C++ ABI a member pointer to a virtual
// function holds one plus the slot's byte offset.
template <typename tMember> std::ptrdiff_t slotOf(tMember member)
{
    // Mirrors the two words of a member pointer: the function part, and the adjustment of the
    // object pointer, which is not needed here.
    struct
    {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    } raw;
    // Stops the build on a platform whose member pointers have another size, where the copy below
    // would read the wrong bytes.
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    // With 8-byte pointers a stored value of 17 gives (17 - 1) / 8 = slot 2. The result has a
    // meaning for virtual functions only.
    return (raw.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(ResourceInstanceInterface, OperationsFollowTheDestructorInTheirOrder)
{
    using I = iIOResourceInstance;
    // The list repeats the declaration order of the interface, from slot 2 for getResourcePath to
    // slot 24 for getIgnoreResources. A compiled caller finds a virtual function by its slot, so
    // an operation inserted or moved in the middle would shift those after it, and this test would
    // fail from that entry on.
    const std::vector<std::ptrdiff_t> slots = {
        slotOf(&I::getResourcePath),
        slotOf(&I::setPath),
        slotOf(&I::getBinaryName),
        slotOf(&I::resourceExists),
        slotOf(&I::isResourceLocked),
        slotOf(&I::lockResource),
        slotOf(&I::getResourceSize),
        slotOf(&I::getResourceModifiedTime),
        slotOf(&I::existsResourceFolder),
        slotOf(&I::loadTextFile),
        slotOf(&I::saveFile),
        slotOf(&I::checkPermissionsRecursive),
        slotOf(&I::setPermissionsRecursive),
        slotOf(&I::copyFile),
        slotOf(&I::moveRenameFile),
        slotOf(&I::extractFile),
        slotOf(&I::execute),
        slotOf(&I::restartAsAdmin),
        slotOf(&I::setAsExecutable),
        slotOf(&I::getFreeDiskSpace),
        slotOf(&I::createFolder),
        slotOf(&I::isFolderEmpty),
        slotOf(&I::getIgnoreResources),
    };
    // The destructor takes the first two slots (the complete and the deleting one).
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i;
}

} // namespace
