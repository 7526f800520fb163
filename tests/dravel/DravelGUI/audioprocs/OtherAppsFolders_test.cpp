// The other applications' sample folders over a home the test builds: Splice's settings files below its users
// folder and Loopcloud's options, their acceptance rules, the errors that end a search and their INFO lines, and
// the two procs' single tables.

#include "dravel/DravelGUI/audioprocs/OtherAppsFolders.h"

#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/FileOwner.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DravelTest {
namespace {

namespace fs = std::filesystem;

// findSpliceFolders takes this name as an argument, and users() puts the same name into the path
// it builds, so the files a test writes lie exactly where the search looks.
const char kTestIdentifier[] = "com.example.samples";
using tFolders = std::vector<std::string>;

class OtherAppsFolders : public ::testing::Test
{
protected:
    // The tests compare INFO lines, which appear only while info tracing is on. The destructor
    // turns it off again so that the setting does not leak into other tests of the process.
    OtherAppsFolders() { QIM::infoTracing(true); }
    ~OtherAppsFolders() override { QIM::infoTracing(false); }

    // Both paths are built from fHome at each call, so a test that assigns a new fHome moves them
    // along with it.
    fs::path users() const { return fHome / "Library/Application Support" / kTestIdentifier / "users"; }
    fs::path loopcloud() const { return fHome / "Library/Loopcloud"; }
    void write(const fs::path& file, const std::string& text)
    {
        // An output stream creates no folders, so the parents come first. The stream is a
        // temporary that closes at the end of its statement, which puts the text on disk before a
        // search reads it.
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void options(const std::string& xml) { write(loopcloud() / "app_options.xml", xml); }
    // The INFO lines of a search, without the prefix of the trace line.
    std::vector<std::string> infoLines() const
    {
        std::vector<std::string> lines;
        // Leading spaces are skipped and only texts that begin with "find" are kept. Both searches
        // start their lines with their own function name, so traces from elsewhere do not disturb
        // the exact comparisons.
        for (const std::string& text : fTrace.texts()) {
            const size_t start = text.find_first_not_of(' ');
            if (start != std::string::npos && text.compare(start, 4, "find") == 0)
                lines.push_back(text.substr(start));
        }
        return lines;
    }

    cTempDir fTemp;
    // The order of these members matters: the home path is built from fTemp, and the variable
    // below is set from the path. HOME gets its value at construction, so assigning fHome later
    // does not change the environment.
    fs::path fHome = fTemp.path() / "home";
    cScopedEnv fHomeVariable{"HOME", fHome.c_str()};
    cTraceCapture fTrace;
};

TEST_F(OtherAppsFolders, WithoutHomeNothingIsFound)
{
    // This inner override lasts to the end of the test and hides the HOME that the fixture has
    // set.
    const cScopedEnv noHome("HOME", nullptr);
    EXPECT_TRUE(findSpliceFolders(kTestIdentifier).empty());
    EXPECT_TRUE(findLoopcloudFolders().empty());
    EXPECT_EQ(infoLines(), (std::vector<std::string>{"findSpliceFolders: failed to find home directory",
                                                     "findLoopcloudFolders: failed to find home directory"}));
}

TEST_F(OtherAppsFolders, SpliceSettingsGiveTheirAbsoluteFoldersInWalkOrder)
{
    write(users() / "a/settings.json", R"({"splice_folder": "/Samples/Splice A"})");
    // JSON turns the doubled backslash into a single one, and the search gives it back as a slash:
    // Disk\Splice B in the setting becomes Disk/Splice B in the result.
    write(users() / "b/deeper/settings.json", R"({"splice_folder": "/Volumes/Disk\\Splice B"})");
    // From here to user g the files are valid JSON that names no usable folder: a relative path,
    // an empty text, a number, a missing key and an array at the top. Each is passed over in
    // silence and the walk goes on, unlike a file that does not parse.
    write(users() / "c/settings.json", R"({"splice_folder": "relative/Splice"})");
    write(users() / "d/settings.json", R"({"splice_folder": ""})");
    write(users() / "e/settings.json", R"({"splice_folder": 12})");
    write(users() / "f/settings.json", R"({"other": "/x"})");
    write(users() / "g/settings.json", R"(["/not", "an object"])");
    // The whole file name has to match, so a longer name that merely starts with it is not read.
    write(users() / "h/settings.json.bak", R"({"splice_folder": "/Backup"})");
    fs::create_directories(users() / "settings.json");
    // A link back up the tree is not followed.
    fs::create_directory_symlink("..", users() / "b/deeper/up");
    // A link named so is read when it leads to a file and skipped when it leads to a folder.
    fs::create_directories(users() / "i");
    // The target is relative to the folder of the link, so it reaches the file of user a. The same
    // sample folder is therefore expected twice, as duplicates are kept.
    fs::create_symlink("../a/settings.json", users() / "i/settings.json");
    fs::create_directories(users() / "j");
    fs::create_directory_symlink("../settings.json", users() / "j/settings.json");

    tFolders expected;
    // The order of directory entries is unspecified, so the expected list comes from a walk of the
    // same unchanged tree instead of a fixed order. This iterator does not descend into linked
    // folders by default, and is_directory follows links, which drops j's link here as well.
    for (fs::recursive_directory_iterator entry(users()), end; entry != end; ++entry) {
        if (entry->path().filename() != "settings.json" || entry->is_directory())
            continue;
        const std::string parent = entry->path().parent_path().filename().string();
        if (parent == "a" || parent == "i")
            expected.push_back("/Samples/Splice A");
        if (parent == "deeper")
            expected.push_back("/Volumes/Disk/Splice B");
    }
    EXPECT_EQ(findSpliceFolders(kTestIdentifier), expected);
    // The three are a, i and b/deeper. The fixed number keeps the test from passing with two empty
    // lists.
    EXPECT_EQ(expected.size(), 3u);
    // Each folder found gives one line, and the files passed over give none.
    EXPECT_EQ(infoLines().size(), 3u);
    // The same users folder without an identifier to name it: nothing is looked at.
    write(fHome / "Library/Application Support/users/settings.json", R"({"splice_folder": "/Nameless"})");
    EXPECT_TRUE(findSpliceFolders("").empty());
    EXPECT_EQ(infoLines().size(), 3u);
}

TEST_F(OtherAppsFolders, InvalidSpliceSettingsEndTheWalkWithTheFoldersBefore)
{
    // The files of a, c and d are valid and b's is not. Where b falls in the listing is up to the
    // file system: in the order a, b, c, d only /a is expected, followed by the error line.
    for (const char* user : {"a", "c", "d"})
        write(users() / user / "settings.json", std::string(R"({"splice_folder": "/)") + user + "\"}");
    write(users() / "b/settings.json", "{ not json");
    // What the walk meets before the broken file, in the order the file system gives.
    tFolders expected;
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator entry(users()), end; entry != end; ++entry) {
        if (entry->is_directory())
            continue;
        const std::string user = entry->path().parent_path().filename().string();
        if (user == "b")
            break;
        expected.push_back("/" + user);
        lines.push_back("findSpliceFolders found folder /" + user);
    }
    // The failure to parse is reported without a description, and the folders found before it are
    // still returned.
    lines.push_back("findSpliceFolders unknown error");
    EXPECT_EQ(findSpliceFolders(kTestIdentifier), expected);
    EXPECT_EQ(infoLines(), lines);
    // Info tracing off: the same search, no line.
    QIM::infoTracing(false);
    // The lines of the first search are dropped, so the empty list below speaks for the second
    // search alone.
    fTrace.clear();
    EXPECT_EQ(findSpliceFolders(kTestIdentifier), expected);
    EXPECT_TRUE(infoLines().empty());
}

// The search of an unprivileged user (root opens every folder): the folders found and the INFO lines, one text
// each, as a forked child reports them.
std::vector<std::string> searchAsNobody(const std::function<std::vector<std::string>()>& search)
{
    // After the fork the child works on its own copy of the memory, so its results and trace lines
    // can reach the parent only through this pipe.
    int fds[2];
    if (::pipe(fds) != 0)
        return {"no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The user id has to go last: once it is given up, the process may no longer change its
        // groups. Setting the real, effective and saved ids together leaves no way back to root. A
        // process that lacks the right to do this exits with 2, which the parent reports as "child
        // failed".
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyUid, kNobodyUid, kNobodyUid) != 0 ||
            ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0)
            ::_exit(2);
        std::string report;
        for (const std::string& line : search())
            report += line + "\n";
        // The child leaves through _exit, so it runs no exit handlers and does not flush output
        // buffers copied from the parent. A short write counts as a failure.
        const bool written = ::write(fds[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    // The loop ends at end of file, which comes only because the parent has closed its own write
    // end. Reading goes before waitpid, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed child gives a one-element list that matches no expected report, so the comparison
    // in the caller shows this text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"child failed"};
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(OtherAppsFolders, AFolderThatCannotBeOpenedEndsTheWalk)
{
    // A home the unprivileged user can reach.
    const cTempDir open(fs::temp_directory_path());
    // The execute right alone lets another user pass through a folder to a known path without
    // listing it, and that is enough to reach the home below.
    fs::permissions(open.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // users() follows the new path at once, but the fixture's HOME still names the old one, so the
    // variable is set again on the next line.
    fHome = open.path() / "home";
    const cScopedEnv homeVariable("HOME", fHome.c_str());
    for (const char* user : {"a", "b/inner", "c"})
        write(users() / user / "settings.json", std::string(R"({"splice_folder": "/)") + user + "\"}");
    // Only the first level is locked; what the walk meets before it, in listing order.
    tFolders before;
    // This walk stays on the first level. Listed as c, b, a, it gives only /c, because the
    // recursive search fails when it tries to enter b.
    for (const fs::directory_entry& entry : fs::directory_iterator(users())) {
        if (entry.path().filename() == "b")
            break;
        before.push_back("/" + entry.path().filename().string());
    }
    // This runs in the child. Folders and INFO lines travel as one flat list, and the "--" entry
    // marks where the first part ends, so a folder can't be mistaken for a line.
    const auto search = [this] {
        std::vector<std::string> report = findSpliceFolders(kTestIdentifier);
        report.emplace_back("--");
        for (const std::string& line : infoLines())
            report.push_back(line);
        return report;
    };
    const std::string prefix = "findSpliceFolders std::runtime_error with description: ";
    // The two cases fail at different moments. A locked b breaks a walk already under way, which
    // keeps the folders found so far. A locked users folder stops the walk at its start, so
    // nothing is found and the description also names the path.
    const struct
    {
        fs::path locked;
        tFolders folders;
        std::string description;
    } cases[] = {
        {users() / "b", before,
         "filesystem::recursive_directory_iterator increment error: Permission denied [system:13]"},
        {users(),
         {},
         "boost::filesystem::directory_iterator::construct: Permission denied [system:13]: \"" + users().string() +
             "/\""},
    };
    for (const auto& c : cases) {
        // No read right is left for anyone, only the right to pass through. Opening the folder for
        // listing then fails with error 13, permission denied, while paths below it can still be
        // resolved.
        fs::permissions(c.locked, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
        // The child inherits the trace as it stands at the fork, so lines of the previous case
        // have to be gone before it starts.
        fTrace.clear();
        std::vector<std::string> expected = c.folders;
        expected.emplace_back("--");
        for (const std::string& folder : c.folders)
            expected.push_back("findSpliceFolders found folder " + folder);
        expected.push_back(prefix + c.description);
        EXPECT_EQ(searchAsNobody(search), expected) << c.locked;
        // The rights come back so that the next case fails at its own folder only.
        fs::permissions(c.locked, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    }
}

TEST_F(OtherAppsFolders, LoopcloudOptionsNameAnExistingFolder)
{
    // On this platform a backslash is an ordinary character in a file name, so this is one folder
    // called Samples\Loopcloud. The returned form with a slash exists nowhere on disk, which means
    // the existence check has to use the path as written, before the backslash is replaced.
    const fs::path library = fTemp.path() / "Samples\\Loopcloud";
    fs::create_directories(library);
    const std::string written = library.string();
    const std::string returned = (fTemp.path() / "Samples/Loopcloud").string();
    const struct
    {
        std::string xml;
        tFolders folders;
        // An empty text means that no INFO line may appear. A missing, relative or empty location
        // is passed over in silence, while a missing state element or attribute is an error with a
        // line of its own.
        std::string line;
    } cases[] = {
        {"<state libraryLocation=\"" + written + "\"/>", {returned}, "findLoopcloudFolders found folder " + returned},
        {"<state libraryLocation=\"/no/such/folder\"/>", {}, ""},
        {"<state libraryLocation=\"relative\"/>", {}, ""},
        {"<state libraryLocation=\"\"/>", {}, ""},
        {"<options libraryLocation=\"" + written + "\"/>",
         {},
         "findLoopcloudFolders std::runtime_error with description: No such node (state)"},
        {"<state other=\"x\"/>",
         {},
         "findLoopcloudFolders std::runtime_error with description: No such node (<xmlattr>.libraryLocation)"},
        {"<state libraryLocation=", {}, "findLoopcloudFolders std::xml_parser_error with description: "},
    };
    for (const auto& c : cases) {
        options(c.xml);
        fTrace.clear();
        EXPECT_EQ(findLoopcloudFolders(), c.folders) << c.xml;
        const std::vector<std::string> lines = infoLines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.xml;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.xml;
            // rfind from position 0 tests for a beginning. The parser error needs this, as its
            // case leaves out the description that follows.
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        }
    }
    // A folder where the options file should be.
    fs::remove(loopcloud() / "app_options.xml");
    // The file has to be removed first, because a folder cannot be created over it. Only the empty
    // result is checked here, not the lines.
    fs::create_directories(loopcloud() / "app_options.xml");
    EXPECT_TRUE(findLoopcloudFolders().empty());
}

// The window and call() come from cAudioProcsTest. The home and tracing of OtherAppsFolders are
// not set up here, so the test builds a home of its own.
class OtherAppsFolderProcs : public cAudioProcsTest
{};

TEST_F(OtherAppsFolderProcs, EachProcAppendsOneTable)
{
    cTempDir home;
    const fs::path library = home.path() / "Loopcloud Library";
    // Options that name a folder which does not exist are not accepted, so the library has to be
    // there before the proc runs.
    fs::create_directories(library);
    fs::create_directories(home.path() / "Library/Loopcloud");
    std::ofstream(home.path() / "Library/Loopcloud/app_options.xml")
        << "<state libraryLocation=\"" << library.string() << "\"/>";
    const cScopedEnv homeVariable("HOME", home.str().c_str());
    const auto window = makeGraphWindow();
    // The extra argument does no harm. This home has no Splice settings, and the script still
    // receives one table, an empty one, and not an empty result list.
    const Diluculum::LuaValueList splice = call(*window, "findSpliceFolders", {"ignored"});
    ASSERT_EQ(splice.size(), 1u);
    EXPECT_TRUE(splice[0].asTable().empty());
    const Diluculum::LuaValueList loopcloud = call(*window, "findLoopcloudFolders");
    ASSERT_EQ(loopcloud.size(), 1u);
    const Diluculum::LuaValueMap table = loopcloud[0].asTable();
    ASSERT_EQ(table.size(), 1u);
    // The folders are numbered from 1, as Lua arrays are.
    EXPECT_EQ(table.at(Diluculum::LuaValue(1)).asString(), library.string());
}

} // namespace
} // namespace DravelTest
