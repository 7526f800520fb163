// The application's start-up steps on the process: descriptors closed from 6 up, the open-files limit raised with
// the hard limit left alone, and the folders a command line hands to helpers and to the root helper copy. The
// folder overrides are process-wide, hence an executable of their own.

#include "dravel/DravelStandalone/StartupSteps.h"

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/StringConversion.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tLines = std::vector<std::string>;

struct cLimitCase
{
    const char* name;
    rlim_t soft;
    rlim_t hard;
    int refusals; // how many tries the fake system refuses before it accepts one
    // The soft limit of each set call in order, refused calls included; empty if no call may be
    // made.
    std::vector<rlim_t> wantedSoft;
    // What is in force at the end: the accepted try, or the starting value if every try was
    // refused or none was made.
    rlim_t softAfter;
};

// GoogleTest finds this by argument lookup and shows the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const cLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenFilesLimit : public testing::TestWithParam<cLimitCase>
{};

TEST_P(OpenFilesLimit, RaisesOnlyTheSoftLimit)
{
    const cLimitCase& c = GetParam();
    // Stands in for the limit the system holds. The two calls below read and change this variable
    // only, so the limits of the test process stay as they are.
    rlimit current{c.soft, c.hard};
    std::vector<rlimit> sets;
    int refusals = c.refusals;
    DravelStandalone::cOpenFilesLimitCalls calls;
    calls.get = [&](rlimit& limit) {
        limit = current;
        return 0;
    };
    // Returns the error number itself, not -1 with errno set; the traces checked below show that
    // number.
    calls.set = [&](const rlimit& limit) {
        // Recorded before the refusal is decided, so that refused tries can be compared as well.
        sets.push_back(limit);
        // With refusals at 2 the first two calls fail and the third is accepted, which gives
        // 20000, 19000 and then 18000 in the case ThirdTryTaken.
        if (refusals-- > 0)
            return EPERM;
        current = limit;
        return 0;
    };
    DravelTest::cTraceCapture traces;
    DravelStandalone::raiseOpenFilesLimit(calls);

    std::vector<rlim_t> wantedSoft;
    for (const rlimit& limit : sets) {
        wantedSoft.push_back(limit.rlim_cur);
        EXPECT_EQ(limit.rlim_max, c.hard) << "the hard limit must never move";
    }
    EXPECT_EQ(wantedSoft, c.wantedSoft);
    EXPECT_EQ(current.rlim_cur, c.softAfter);
    EXPECT_EQ(current.rlim_max, c.hard);

    tLines expected = {"before rlimit", "getrlimit() before " + std::to_string(c.soft) + ", " + std::to_string(c.hard)};
    // The traced number is the round step, not the capped value that was asked for: under a hard
    // limit of 4096 the first refusal reads setrlimit(20000), though 4096 was requested. There are
    // 20 steps from 20000 down to 1000, hence the cap on the count.
    for (int i = 0; i < std::min<int>(c.refusals, 20); ++i)
        expected.push_back("setrlimit(" + std::to_string(20000 - 1000 * i) + ") error: " + std::to_string(EPERM));
    expected.push_back("getrlimit() after " + std::to_string(c.softAfter) + ", " + std::to_string(c.hard));
    expected.push_back("after rlimit");
    // From the step's first line on: the process's start message comes with the first line of a process.
    tLines texts;
    // Lines before the step's first one are dropped, and leading spaces are cut so that the
    // indentation of the trace does not matter.
    for (const std::string& text : traces.texts())
        if (!texts.empty() || text.ends_with("before rlimit"))
            texts.push_back(text.substr(text.find_first_not_of(' ')));
    EXPECT_EQ(texts, expected);
}

// The tries that would still raise soft.
std::vector<rlim_t> everyTry(rlim_t hard, rlim_t soft = 0)
{
    std::vector<rlim_t> tries;
    // The capped value never grows as n falls, so the first try that would not raise soft ends the
    // list. For a hard limit of 524288 and soft 5500 the tries run from 20000 to 6000, 15 in all.
    // For a hard limit of 4096 and soft 0, 4096 comes 16 times, then 4000, 3000, 2000 and 1000.
    for (rlim_t n = 20000; n >= 1000 && std::min(n, hard) > soft; n -= 1000)
        tries.push_back(std::min(n, hard));
    return tries;
}

// The refusal counts match the number of tries: 19 steps lie above a soft limit of 1024 and 15
// above 5500, so those cases refuse all of them. The names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OpenFilesLimit,
                         testing::Values(cLimitCase{"HighHard", 1024, 524288, 0, {20000}, 20000},
                                         cLimitCase{"UnlimitedHard", 1024, RLIM_INFINITY, 0, {20000}, 20000},
                                         cLimitCase{"LowHardCapsTheSoftLimit", 256, 4096, 0, {4096}, 4096},
                                         cLimitCase{"ThirdTryTaken", 1024, 524288, 2, {20000, 19000, 18000}, 18000},
                                         cLimitCase{"NoneTaken", 1024, 524288, 19, everyTry(524288, 1024), 1024},
                                         cLimitCase{"NoneTakenUnderALowHardLimit", 512, 4096, 20, everyTry(4096), 512},
                                         cLimitCase{"AHigherSoftLimitIsKept", 65536, 524288, 0, {}, 65536},
                                         cLimitCase{"SoftAtTheLimitsTarget", 20000, 524288, 0, {}, 20000},
                                         cLimitCase{"SoftAtTheHardLimit", 4096, 4096, 0, {}, 4096},
                                         cLimitCase{"RefusedDownToTheSoftLimit", 5500, 524288, 15,
                                                    everyTry(524288, 5500), 5500}),
                         [](const testing::TestParamInfo<cLimitCase>& info) { return std::string(info.param.name); });

// Each case runs in a child process, which holds the descriptor at fd before the call and reports whether it is
// still open afterwards (exit status 1) or closed (0).
struct cDescriptorCase
{
    // The bound itself is not closed: with 100, descriptor 99 is the last one to go.
    long openMax;
    int fd;
    bool staysOpen;
};

TEST(CloseInheritedDescriptors, ClosesFromSixUpToBelowTheMaximum)
{
    // The pairs sit on the edges: 5 and 6 at the lower end, 1023 and 99 just below the maximum,
    // 150 beyond it. A maximum of 7 leaves one descriptor to close, while 6 and 0 leave an empty
    // range, which must close nothing.
    const cDescriptorCase cases[] = {{1024, 5, true},  {1024, 6, false}, {1024, 1023, false}, {100, 99, false},
                                     {100, 150, true}, {7, 6, false},    {6, 6, true},        {0, 9, true}};
    for (const cDescriptorCase& c : cases) {
        // Closing descriptors in the test process itself would take away those that GoogleTest and
        // later cases use.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            const int fd = ::open("/dev/null", O_RDONLY);
            // Puts the descriptor at the exact number under test. A failure here exits with 2,
            // which matches neither expected status, so a broken set-up cannot pass for a result.
            if (fd < 0 || ::dup2(fd, c.fd) != c.fd)
                _exit(2);
            DravelStandalone::closeInheritedDescriptors(c.openMax);
            // F_GETFD changes nothing and fails on a descriptor that is not open.
            _exit(::fcntl(c.fd, F_GETFD) != -1 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.staysOpen ? 1 : 0) << "max " << c.openMax << ", fd " << c.fd;
    }
}

class CommandLineFolders : public testing::Test
{
protected:
    CommandLineFolders()
    {
        std::filesystem::create_directories(fReal / "sub");
        std::filesystem::create_directories(fReal / "shared");
        // Set explicitly, since the umask may strip the group's write bit from a new folder.
        std::filesystem::permissions(fReal / "shared", std::filesystem::perms(0775));
        std::ofstream(fReal / "file") << "x";
        // The link leads back to the folder that holds it, so link/sub names the real sub with a
        // link in the middle of the path.
        std::filesystem::create_directory_symlink(fReal, fReal / "link");
    }
    std::string path(const std::string& rest) const { return (fReal / rest).string(); }

    // Has to be declared before fReal, whose initializer reads it. Both are ready when the
    // constructor's body fills the folder.
    DravelTest::cTempDir fDir;
    // The temporary folder may itself lie behind a link; everything below is written from its resolved form.
    std::filesystem::path fReal = std::filesystem::canonical(fDir.path());
};

TEST_F(CommandLineFolders, TheRootCopyTakesOnlyAbsoluteExistingFoldersWithoutLinks)
{
    const uid_t me = geteuid();
    // The folders were made by this process, so they belong to me, and me + 1 stands for another
    // user. Trailing slashes are accepted, but a dot or dot-dot component is refused even where it
    // leads to an accepted folder. The root folder passes for uid 0 and not for 65534.
    const struct
    {
        std::string folder;
        uid_t requester;
        bool accepted;
    } cases[] = {
        {path("sub"), me, true},
        {path("sub") + "/", me, true},
        {path("sub") + "//", me, true},
        {"/", 0, true},
        {"", me, false},
        {"sub", me, false},
        {path("missing"), me, false},
        {path("file"), me, false},
        {path("link"), me, false},
        {path("link/sub"), me, false},
        {path("sub/../sub"), me, false},
        {path("./sub"), me, false},
        // Another user's folder: root would write where the asking user may not; one others may write to.
        {path("sub"), me + 1, false},
        {path("shared"), me, false},
        {"/", 65534, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DravelStandalone::isAcceptedRootCopyFolder(c.folder, c.requester), c.accepted)
            << c.folder << " for uid " << c.requester;
}

TEST_F(CommandLineFolders, TheRootCopyActsForTheUserPkexecNames)
{
    const std::string missing = "Helper process is missing logsDir";
    const uid_t me = geteuid();
    // Only a plain decimal number that fits a uid is taken. A sign, trailing letters or a value
    // such as 99999999999, too large for 32 bits, falls back to the real uid of the process, as
    // does an unset variable.
    const struct
    {
        const char* value;
        uid_t requester;
    } cases[] = {
        {nullptr, getuid()}, {"1000", 1000},   {"0", 0},         {"", getuid()},
        {"12x", getuid()},   {"-1", getuid()}, {"+5", getuid()}, {"99999999999", getuid()},
    };
    for (const auto& c : cases) {
        DravelTest::cScopedEnv env("PKEXEC_UID", c.value);
        EXPECT_EQ(DravelStandalone::rootCopyRequester(), c.requester) << (c.value ? c.value : "(unset)");
    }

    // The folder belongs to me, so naming the next uid as the one who asks makes an otherwise
    // acceptable folder fail.
    DravelTest::cScopedEnv other("PKEXEC_UID", std::to_string(me + 1).c_str());
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the text and throws again, because EXPECT_THROW sees
                // only the type.
                DravelStandalone::overrideFolderFromCommandLine("logs", path("sub"), true, true, missing);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), missing);
                throw;
            }
        },
        std::runtime_error);
    DravelTest::cScopedEnv asker("PKEXEC_UID", std::to_string(me).c_str());
    // The same call as above with only the asking user changed, which shows that the refusal came
    // from the uid and not from the path.
    DravelStandalone::overrideFolderFromCommandLine("logs", path("sub"), true, true, missing);
    EXPECT_EQ(ConvertToUTF8(iIOResourceInstance::getSystemPath("logs")), path("sub") + "/");
}

TEST_F(CommandLineFolders, HelpersNeedTheFolderAndTheRootCopyRefusesALinkAsIfItWereMissing)
{
    const std::string missing = "Helper process is missing userDir";
    // True if the call threw, and the text is checked on the way. An exception of another type
    // passes through and fails the test.
    const auto fails = [&](const std::string& folder, bool helper, bool root) {
        try {
            DravelStandalone::overrideFolderFromCommandLine("user", folder, helper, root, missing);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), missing);
            return true;
        }
        return false;
    };
    // The root flag alone brings the link check: link/sub is refused for a root copy that is no
    // helper. A refused path gives the same message as a missing one.
    const struct
    {
        std::string folder;
        bool helper;
        bool root;
        bool fails;
    } cases[] = {
        {"", true, false, true},
        {"", false, false, false},
        {"", true, true, true},
        {path("link"), true, true, true},
        {path("link/sub"), false, true, true},
        {"relative", true, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fails(c.folder, c.helper, c.root), c.fails)
            << "'" << c.folder << "' helper " << c.helper << " root " << c.root;

    // A folder that passes becomes the override, as a folder (paths are joined to it by concatenation); a main or
    // helper copy may name one through a link.
    const struct
    {
        const char* domain;
        std::string folder;
        bool root;
        std::string expected;
    } overrides[] = {
        {"user", path("sub"), true, path("sub") + "/"},
        {"user", path("sub") + "/", true, path("sub") + "/"},
        {"logs", path("link"), false, path("link") + "/"},
        {"logs", path("link/sub/"), false, path("link/sub/")},
    };
    // The overrides stay in force for the process, and each pass replaces the one before it for
    // its domain. The expected values end in exactly one slash, whether or not the folder came
    // with one, and a link accepted without root stays in the path unresolved.
    for (const auto& o : overrides) {
        DravelStandalone::overrideFolderFromCommandLine(o.domain, o.folder, true, o.root, missing);
        EXPECT_EQ(ConvertToUTF8(iIOResourceInstance::getSystemPath(o.domain)), o.expected) << o.folder;
    }
}

} // namespace
