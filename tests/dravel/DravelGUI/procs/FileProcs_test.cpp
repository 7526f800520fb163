// The file, folder and permission procs over a real resource instance in a private home, the dialogs through a
// chooser double, and drags through a host GUI that records them.

#include "dravel/DravelGUI/procs/FileProcs.h"

#include "platform/common/StringConversion.h"
#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <fstream>

#include <unistd.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
namespace fs = std::filesystem;

// Chooser double that shows no dialog. Each call is written down as one string with its fields
// joined by "|", beginning with the mode, so a test can compare the exact arguments a proc passed
// on. The reply is whatever the test last put in `answer`, and an empty string stands for a dialog
// that yields no path.
class cScriptedChooser : public iFileChooser
{
public:
    std::string chooseFolder(const std::string& title, const std::string& initial) override
    {
        calls.push_back("folder|" + title + "|" + initial);
        return answer;
    }
    std::string chooseFile(const std::string& title, const std::string& initial, const std::string& patterns,
                           bool save) override
    {
        calls.push_back(std::string(save ? "save|" : "open|") + title + "|" + initial + "|" + patterns);
        return answer;
    }
    std::string answer;
    std::vector<std::string> calls;
};

// Host double that starts no real drag. It keeps the arguments of the latest request and holds the
// end callback without running it, so the test decides when the drag finishes.
class cDragHostGUI : public cRecordingHostGUI
{
public:
    void performExternalDragDropOfFiles(const std::vector<std::wstring>& files, bool canMove,
                                        std::function<void()> onDragEnd) override
    {
        dragged = files;
        moved = canMove;
        ended = std::move(onDragEnd);
        ++drags;
    }
    std::vector<std::wstring> dragged;
    // Starts as true so that a later false can only have come from a recorded drag.
    bool moved = true;
    // Empty until the first drag is recorded; calling it before then would throw
    // std::bad_function_call.
    std::function<void()> ended;
    int drags = 0;
};

class cFileProcsTest : public cSystemProcsTest
{
protected:
    // Members are initialised before this body runs, so the chooser exists by now. The window has
    // also been made already, before the double is installed.
    cFileProcsTest() { setFileChooser(fChooser); }
    ~cFileProcsTest() override { setFileChooser(nullptr); }

    // Returns the first result of a proc as a string. With at(0), a proc that returns nothing
    // throws and fails the test instead of reading past the end of the list.
    std::string text(const std::string& proc, LuaValueList args)
    {
        return call(*fWindow, proc, std::move(args)).at(0).asString();
    }
    bool flag(const std::string& proc, LuaValueList args)
    {
        return call(*fWindow, proc, std::move(args)).at(0).asBoolean();
    }
    fs::path folder(const char* domain) { return text("getDomainPath", {domain}); }

    std::shared_ptr<cScriptedChooser> fChooser = std::make_shared<cScriptedChooser>();
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cFileProcsTest, ChoosersPostProcessTheirPaths)
{
    // A folder answer gains a final "/" unless it already ends in a slash or backslash: "/home/a"
    // becomes "/home/a/", while "C:\a\" stays as it is. A file answer has its backslashes turned
    // round, so "C:\a\b.wav" becomes "C:/a/b.wav". An empty answer stays empty in both. Leaving
    // out the fourth argument of chooseFile gives an open dialog.
    const struct
    {
        const char* proc;
        LuaValueList args;
        const char* answer;
        const char* result;
        const char* call;
    } cases[] = {
        {"chooseFolder", {"Pick", ""}, "/home/a", "/home/a/", "folder|Pick|"},
        {"chooseFolder", {"Pick", "/tmp"}, "/home/a/", "/home/a/", "folder|Pick|/tmp"},
        {"chooseFolder", {"Pick", ""}, "C:\\a\\", "C:\\a\\", "folder|Pick|"},
        {"chooseFolder", {"Pick", ""}, "", "", "folder|Pick|"},
        {"chooseFile", {"Open", "", "*.wav;*.aif"}, "C:\\a\\b.wav", "C:/a/b.wav", "open|Open||*.wav;*.aif"},
        {"chooseFile", {"Open", "/x", "*", false}, "/x/y", "/x/y", "open|Open|/x|*"},
        {"chooseFile", {"Save", "/x/y.txt", "*.txt", true}, "/x/y.txt", "/x/y.txt", "save|Save|/x/y.txt|*.txt"},
        {"chooseFile", {"Save", "", "", true}, "", "", "save|Save||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        fChooser->answer = c.answer;
        // Clearing the record lets the comparison below prove that this case reached the chooser
        // exactly once.
        fChooser->calls.clear();
        EXPECT_EQ(text(c.proc, c.args), c.result);
        EXPECT_EQ(fChooser->calls, std::vector<std::string>{c.call});
    }
    // The patterns argument is required, unlike the save flag after it.
    EXPECT_EQ(failure(*fWindow, "chooseFile", {"t", ""}), "proc chooseFile: argument 3 is missing (2 given)");
    EXPECT_EQ(failure(*fWindow, "chooseFolder", {"t", 1}),
              "Type mismatch: 'string' was expected but 'number' was found.");
}

TEST_F(cFileProcsTest, PermissionChecksBecomeResultTexts)
{
    const fs::path top = folder("user") / "tree";
    fs::create_directories(top / "sub");
    std::ofstream(top / "sub" / "f.txt") << "x";
    // The mode is set outright so the checks don't depend on the umask of the test run.
    fs::permissions(top / "sub" / "f.txt", fs::perms(0644));
    auto check = [&](bool checkOwner, bool executable) {
        return call(*fWindow, "checkPermissionsRecursive", {"user", "tree", false, checkOwner, executable});
    };
    // An empty result list means the check passed; a problem comes back as a text in the first
    // value, not as a failure of the proc.
    EXPECT_TRUE(check(true, false).empty());
    EXPECT_EQ(check(false, true).at(0).asString(), "checkPermissionsRecursive: Missing one or more needed "
                                                   "permissions for" +
                                                       (top / "sub" / "f.txt").string());
    // 0600 takes away the group and other read bits that 0644 had, which is enough to fail even
    // when execute permission isn't asked for.
    fs::permissions(top / "sub" / "f.txt", fs::perms(0600));
    EXPECT_EQ(check(false, false).at(0).asString(), "checkPermissionsRecursive: Missing one or more needed "
                                                    "permissions for" +
                                                        (top / "sub" / "f.txt").string());
    // A path that doesn't exist counts as passed, even with both checks switched on.
    EXPECT_TRUE(call(*fWindow, "checkPermissionsRecursive", {"user", "missing", false, true, true}).empty());
    // Giving a folder to another user normally needs root, so this part is skipped for other
    // users. The mode goes back to 0644 first, leaving the owner as the only thing to report.
    if (::geteuid() == 0) {
        fs::permissions(top / "sub" / "f.txt", fs::perms(0644));
        ASSERT_EQ(::chown((top / "sub").c_str(), 65534, ::getgid()), 0);
        EXPECT_EQ(check(true, false).at(0).asString(), "checkPermissionsRecursive: Wrong owner of " +
                                                           (top / "sub").string() + " Expected owner " +
                                                           std::to_string(::getuid()) + " Current owner 65534");
    }
    EXPECT_EQ(failure(*fWindow, "checkPermissionsRecursive", {"user", "tree", false, true}),
              "proc checkPermissionsRecursive: argument 5 is missing (4 given)");
    // Returns nothing and raises no error, even for a number in place of a path or for no
    // arguments.
    EXPECT_TRUE(call(*fWindow, "setPermissionsRecursive", {"user", 5, true}).empty());
    EXPECT_TRUE(call(*fWindow, "setPermissionsRecursive").empty());
}

TEST_F(cFileProcsTest, DomainAndSystemPaths)
{
    const fs::path mine = fHome.path() / "mine";
    // The slash is added by hand because path::string() gives none here, and the getter must
    // return the same text that was set.
    call(*fWindow, "setDomainPath", {"mydomain", mine.string() + "/"});
    EXPECT_EQ(text("getDomainPath", {"mydomain"}), mine.string() + "/");
    const fs::path app = fHome.path() / "other-app";
    fs::create_directories(app);
    call(*fWindow, "overrideSystemPath", {"app", app.string() + "/"});
    EXPECT_EQ(text("getSystemPath", {"app"}), app.string() + "/");
    EXPECT_EQ(failure(*fWindow, "getDomainPath"), "proc getDomainPath: argument 1 is missing (0 given)");
    EXPECT_EQ(failure(*fWindow, "overrideSystemPath", {"app"}),
              "proc overrideSystemPath: argument 2 is missing (1 given)");
}

TEST_F(cFileProcsTest, FoldersAndFreeSpace)
{
    const fs::path raw = fHome.path() / "raw";
    fs::create_directories(raw / "empty");
    fs::create_directories(raw / "full");
    std::ofstream(raw / "full" / "f") << "x";
    fs::create_directory_symlink(raw / "full", raw / "link");
    // The link is followed, so it counts as a folder like its target. A plain file and a missing
    // path both give false without an error.
    const struct
    {
        const char* path;
        bool folder;
    } cases[] = {{"empty", true}, {"full", true}, {"link", true}, {"full/f", false}, {"missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(flag("isFolder", {"raw", (raw / c.path).string()}), c.folder);
    }
    EXPECT_TRUE(flag("isFolderEmpty", {"raw", (raw / "empty").string()}));
    EXPECT_FALSE(flag("isFolderEmpty", {"raw", (raw / "full").string()}));
    const std::string missing = (raw / "missing").string();
    // Unlike isFolder, a missing path is an error here, and the text ends with the domain and path
    // that were asked for.
    EXPECT_EQ(failure(*fWindow, "isFolderEmpty", {"raw", missing}),
              "isFolderEmpty() exception: boost::filesystem::is_empty: No such file or directory [system:2]: \"" +
                  missing + "\" | resource: raw:" + missing);

    // A path that can't be measured gives -1 instead of an error. For a real folder only the sign
    // is checked, since the amount depends on the machine.
    EXPECT_EQ(call(*fWindow, "getFreeDiskSpace", {(raw / "missing").string()}).at(0).asNumber(), -1.0);
    EXPECT_GT(call(*fWindow, "getFreeDiskSpace", {raw.string()}).at(0).asNumber(), 0.0);
    EXPECT_EQ(failure(*fWindow, "getFreeDiskSpace"), "proc getFreeDiskSpace: argument 1 is missing (0 given)");
}

TEST_F(cFileProcsTest, DragsOfResourceFiles)
{
    cDragHostGUI host;
    // Closed: nothing starts and the value stays.
    EXPECT_FALSE(flag("performExternalDragDropOfFiles", {stringList({"a.wav"})}));
    EXPECT_EQ(number("DragDropActive"), 0.0f);

    fWindow->openWindow(nullptr, &host);
    const std::wstring user = ConvertToWideString(folder("user").string());
    // With no domain given, names resolve against the user folder, whose path already ends in a
    // separator: "a.wav" becomes that path followed by "a.wav".
    EXPECT_TRUE(flag("performExternalDragDropOfFiles", {stringList({"a.wav", "b.wav"})}));
    EXPECT_EQ(host.dragged, (std::vector<std::wstring>{user + L"a.wav", user + L"b.wav"}));
    EXPECT_FALSE(host.moved);
    EXPECT_EQ(number("DragDropActive"), 1.0f);
    // Plays the end of the drag by hand; this callback is what sets DragDropActive back to 0.
    host.ended();
    EXPECT_EQ(number("DragDropActive"), 0.0f);

    // A list of domains is matched to the files by position, so "/x/a.wav" goes with "raw" and
    // passes unchanged, while "b.wav" goes with "user".
    EXPECT_TRUE(
        flag("performExternalDragDropOfFiles", {stringList({"/x/a.wav", "b.wav"}), stringList({"raw", "user"})}));
    EXPECT_EQ(host.dragged, (std::vector<std::wstring>{L"/x/a.wav", user + L"b.wav"}));
    // A single string serves as the domain instead of a list. The drag before this one was never
    // ended, and that doesn't stop a new one.
    EXPECT_TRUE(flag("performExternalDragDropOfFiles", {stringList({"/y"}), "raw"}));
    EXPECT_EQ(host.dragged, (std::vector<std::wstring>{L"/y"}));
    // An empty file list still reaches the host, which makes this the fourth recorded drag.
    EXPECT_TRUE(flag("performExternalDragDropOfFiles", {stringList({})}));
    EXPECT_TRUE(host.dragged.empty());
    EXPECT_EQ(host.drags, 4);

    // The domain list has no entry for the first file, so the lookup finds nil. The count below
    // stays at 4 because the error comes before the host is called.
    EXPECT_EQ(failure(*fWindow, "performExternalDragDropOfFiles", {stringList({"a"}), stringList({})}),
              "Type mismatch: 'string' was expected but 'nil' was found.");
    EXPECT_EQ(host.drags, 4);
}

} // namespace
} // namespace DravelTest
