/*
 * Starts programs, bundles and documents through a resource instance and checks what really ran.
 * Tests plant shell scripts that write the arguments they received to a report file; a test starts
 * a script and polls for its report, and a report that stays away shows that nothing was started.
 * Elevated starts pass first through a signature verifier and then through an elevator, both
 * process-wide settings that a test replaces for one scope and then puts back. Tests that need
 * real root behaviour skip themselves for other users. The last few tests cover neighbouring
 * system services such as package names, free disk space and sleep prevention.
 */
#include "dravel/resources/ProgramExecution.h"

#include "platform/common/Alert.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/FileContent.h"
#include "tests/support/ResourceFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/TrustSigning.h"
#include "tests/support/ZipBuilder.h"

#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace DravelTest;
namespace stdfs = std::filesystem;

namespace {

// Writes its argument count and its first argument next to itself, so a test sees exactly what arrived. The
// place is written into the script: a root process starts a script from its checked descriptor, and the script
// then reads its own name as /dev/fd/N.
std::string reportingScript(const stdfs::path& script)
{
    // The single quote opened here is closed by the uses below: for /r/run0 they form
    // '/r/run0.out.tmp' and '/r/run0.out'. The path itself must therefore hold no single quote.
    const std::string out = "'" + script.string() + ".out";
    // The text goes to a ".tmp" name first and is then renamed, so a reader that waits for ".out"
    // to exist cannot meet a half-written report. Called with the one argument "a b", the script
    // reports "1\na b" without a closing newline.
    return "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > " + out + ".tmp'\nmv " + out + ".tmp' " + out + "'\n";
}

// Points the domain "res" at an empty folder in the private home, so "Tools/Setup.zip" in "res" is
// fRoot/Tools/Setup.zip and nothing outside that home is started by name.
class ProgramExecution : public cResourceFixture
{
protected:
    ProgramExecution()
    {
        fRoot = fHome / "res";
        stdfs::create_directories(fRoot);
        fInstance->setPath("res", folderOf(fRoot));
    }

    // The report file of a started script, once it exists (empty after 10 s).
    static std::string waitForReport(const stdfs::path& script)
    {
        // A report left over from an earlier start satisfies the wait at once, so a test that
        // starts one script twice has to remove the report in between.
        const stdfs::path out = script.string() + ".out";
        for (int i = 0; i < 1000 && !stdfs::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return stdfs::exists(out) ? fileContent(out.string()) : std::string();
    }

    void writeScript(const std::string& path)
    {
        writeFile(fRoot / path, reportingScript(fRoot / path));
        // The start needs the execute bit, which a freshly written file lacks; plain.txt further
        // down shows the error that follows without it.
        stdfs::permissions(fRoot / path, stdfs::perms(0755));
    }

    // Puts fRoot/bin first in PATH, where the test plants programs that report when they are started.
    cScopedEnv pathWithPlantedPrograms()
    {
        // The previous PATH stays behind the planted folder because the scripts themselves need it
        // to find mv; a fixed default stands in when PATH is not set.
        const char* path = std::getenv("PATH");
        // The caller has to keep the returned object in a variable for as long as the planted
        // folder should lead PATH.
        return cScopedEnv("PATH", ((fRoot / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }

    stdfs::path fRoot;
};

std::string selfExecutable()
{
    char path[4096];
    // readlink writes no terminating null, so the string is built from the returned length; a
    // failure (-1) yields an empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

} // namespace

// The archive entry carries mode 0755, so the unpacked script can be started without a further
// step. Its report path is the place where it lies after unpacking, beside the archive.
TEST_F(ProgramExecution, UnpacksAZippedProgramIntoItsFolderAndStartsIt)
{
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    writeFile(fRoot / "Tools" / "Setup.zip",
              zipArchive({{"Setup", reportingScript(fRoot / "Tools" / "Setup"), S_IFREG | 0755}}));
    ASSERT_TRUE(fInstance->execute("exe", "res", "Tools/Setup.zip", "a b;touch x", false, ""));
    EXPECT_EQ(waitForReport(fRoot / "Tools" / "Setup"), "1\na b;touch x");
    // A shell would have split the argument at ";" and run "touch x". Both places where that file
    // could land are checked: the program's folder and the current folder of the test.
    EXPECT_FALSE(stdfs::exists(fRoot / "Tools" / "x"));
    EXPECT_FALSE(stdfs::exists("x"));
    // The accepting verifier makes no difference here: without the run-as-root flag the elevator
    // is not asked.
    EXPECT_TRUE(elevation.elevator->calls.empty());
}

// The texts hold quotes, substitutions, separators, a line break and option-like words, which a
// shell or an argument splitter would each change in its own way.
TEST_F(ProgramExecution, HandsEveryArgumentTextOverAsOneUninterpretedArgument)
{
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    const std::string texts[] = {
        "\"quoted\" 'single'", "$(touch made)", "a;touch made", "`touch made`", "line\nbreak", "-x --help", ""};
    // Numbers the scripts run0 to run6, one for each text, so a late report of one text cannot be
    // taken for that of the next.
    int n = 0;
    for (const std::string& text : texts) {
        const std::string script = "run" + std::to_string(n++);
        writeScript(script);
        for (const char* kind : {"exe", "exe_bg"}) {
            // The script is started twice, for "exe" and for "exe_bg". Without this removal the
            // second wait would return the first report.
            stdfs::remove(fRoot / (script + ".out"));
            ASSERT_TRUE(fInstance->execute(kind, "res", script.c_str(), text.c_str(), false, "")) << text;
            // An empty text is still handed over as an argument: the report is then "1\n", a count
            // of one followed by nothing.
            EXPECT_EQ(waitForReport(fRoot / script), "1\n" + text) << kind << ": " << text;
        }
    }
    // Three of the texts contain "touch made", so a file of that name in either folder would mean
    // that a shell had read them.
    EXPECT_FALSE(stdfs::exists(fRoot / "made"));
    EXPECT_FALSE(stdfs::exists("made"));
}

// For the kind "file" the execute bit decides: the script is started and receives the text, where
// a plain document would go to the desktop's opener instead.
TEST_F(ProgramExecution, FileKindStartsAnExecutableWithTheArgumentText)
{
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true)); // consulted only when running as root
    writeScript("tool");
    ASSERT_TRUE(fInstance->execute("file", "res", "tool", "x; y", false, ""));
    EXPECT_EQ(waitForReport(fRoot / "tool"), "1\nx; y");
}

TEST_F(ProgramExecution, RunsTheProgramOfAnApplicationBundleAsRoot)
{
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    stdfs::create_directories(fRoot / "Apps" / "Foo.app");
    const std::string bundle = (fRoot / "Apps" / "Foo.app").string();
    // Without an executable name (empty or null) the program takes the bundle's own name: Foo.app
    // gives Contents/MacOS/Foo. A given name replaces the last part, hence Contents/MacOS/Bar.
    // "Foo.application" does not end in ".app", so the path is the program itself and "Bar" has no
    // effect.
    const struct
    {
        const char* path;
        const char* executableName;
        std::string program;
    } cases[] = {
        {"Apps/Foo.app", "", bundle + "/Contents/MacOS/Foo"},
        {"Apps/Foo.app", nullptr, bundle + "/Contents/MacOS/Foo"},
        {"Apps/Foo.app", "Bar", bundle + "/Contents/MacOS/Bar"},
        {"Apps/Foo.application", "Bar", (fRoot / "Apps" / "Foo.application").string()},
    };
    for (const auto& c : cases) {
        // The verifier reads the program it is asked about: a missing one is never trusted.
        stdfs::create_directories(stdfs::path(c.program).parent_path());
        writeFile(c.program, "");
        // The recorded calls pile up over the cases; clearing them lets the size check below count
        // just the call of this case.
        elevation.elevator->calls.clear();
        EXPECT_TRUE(fInstance->execute("exe_bg", "res", c.path, "install", true, c.executableName));
        // Fatal on purpose: the next line reads calls[0], which must exist.
        ASSERT_EQ(elevation.elevator->calls.size(), 1u) << c.path;
        EXPECT_EQ(elevation.elevator->calls[0], std::make_pair(c.program, std::string("install")));
    }
}

// Null text leaves the bare word "admin"; other text follows it after one space within the same
// single argument, so the restarted program receives "admin userDir=x" as one piece.
TEST_F(ProgramExecution, RestartAsAdminHandsTheTextAsOneArgument)
{
    cScopedElevation elevation(nullptr); // the program's own executable is not checked
    fInstance->restartAsAdmin(nullptr);
    fInstance->restartAsAdmin("userDir=x");
    const std::vector<std::pair<std::string, std::string>> expected{{selfExecutable(), "admin"},
                                                                    {selfExecutable(), "admin userDir=x"}};
    EXPECT_EQ(elevation.elevator->calls, expected);
}

// Three outcomes of the same request, each with its own elevation scope: no verifier, one that
// rejects, one that accepts. The first two throw before the elevator is reached.
TEST_F(ProgramExecution, RefusesToRunAsRootWithoutAnAcceptingVerifier)
{
    writeScript("setup");
    const std::string program = (fRoot / "setup").string();
    {
        cScopedElevation elevation(nullptr);
        EXPECT_EQ(errorOf([&] { fInstance->execute("exe", "res", "setup", "", true, ""); }),
                  "Error: systemExecute: runAsRoot: no signature verifier, refusing to run " + program);
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        auto verifier = std::make_shared<cFixedVerifier>(false);
        cScopedElevation elevation(verifier);
        EXPECT_EQ(errorOf([&] { fInstance->execute("exe_bg", "res", "setup", "", true, ""); }),
                  "Error: systemExecute: runAsRoot: untrusted program " + program);
        // The verifier is asked once, about the absolute path and not about the resource name
        // "setup".
        EXPECT_EQ(verifier->programs, std::vector<std::string>{program});
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
        // With this set the recording elevator also starts the program, so the report can prove
        // that program and argument came through the elevated path intact.
        elevation.elevator->start = true;
        EXPECT_TRUE(fInstance->execute("exe", "res", "setup", "go", true, ""));
        EXPECT_EQ(waitForReport(fRoot / "setup"), "1\ngo");
    }
}

// In a process that is already root an ordinary start has root's power too, so the verifier is
// demanded although the run-as-root flag is false.
TEST_F(ProgramExecution, ARootProcessChecksEveryProgramItStarts)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    writeScript("setup");
    // Stands in for the desktop's opener: if a document or a web address were handed on by way of
    // PATH, this script would leave a report.
    writeScript("bin/xdg-open");
    writeFile(fRoot / "notes.txt", "a document");
    const cScopedEnv path = pathWithPlantedPrograms();
    cScopedElevation elevation(nullptr);
    for (const char* kind : {"exe", "exe_bg", "file"})
        EXPECT_EQ(errorOf([&] { fInstance->execute(kind, "res", "setup", "", false, ""); }),
                  "Error: systemExecute: runAsRoot: no signature verifier, refusing to run " +
                      (fRoot / "setup").string())
            << kind;
    // Nor is anything handed to the desktop's opener.
    cTraceCapture trace;
    // Documents and web addresses are refused with false and a traced error, whereas the programs
    // above were refused with an exception.
    EXPECT_FALSE(fInstance->execute("file", "res", "notes.txt", "", false, ""));
    EXPECT_FALSE(fInstance->execute("web", "res", "https://example.com/", "", false, ""));
    for (const std::string& target : {(fRoot / "notes.txt").string(), std::string("https://example.com/")})
        EXPECT_EQ(trace.linesContaining("[ERROR] systemExecute: not opened as root: " + target + "\r\n").size(), 1u);
    // A program that was started after all would write its report a moment later; the pause gives
    // it the time, so the missing files below mean something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stdfs::exists(fRoot / "setup.out"));
    EXPECT_FALSE(stdfs::exists(fRoot / "bin" / "xdg-open.out"));
}

// Goes through the real verifier and elevator to show that the check holds for the bytes that are
// started, not just for the name that was checked earlier.
TEST_F(ProgramExecution, AsRootOnlyTheSignedBytesRunWithTheBuildsVerifier)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // The default elevator, which as root checks the program again on the descriptor it starts; the hook runs
    // between the caller's check and that start.
    struct cHookedElevator : QIM::iElevator
    {
        // Runs the hook, if one is set, before it passes the call on, which places the hook's
        // action after the caller's check and before the elevator's own.
        cResult run(const std::string& program, const std::string& argument) override
        {
            if (hook)
                hook();
            return QIM::createPkexecElevator()->run(program, argument);
        }
        std::function<void()> hook;
    };
    // Verifier and elevator are process-wide. Resetting them in a destructor also covers a test
    // that is left early by an exception, so later tests do not inherit them.
    struct cRestore
    {
        ~cRestore()
        {
            QIM::setSignatureVerifier(nullptr);
            QIM::setElevator(nullptr);
        }
    } restore;
    auto elevator = std::make_shared<cHookedElevator>();
    QIM::setElevator(elevator);
    QIM::setSignatureVerifier(QIM::createTrustedSignatureVerifier());
    for (const char* name : {"signed", "swapped", "unsigned", "other"})
        writeScript(name);
    // "unsigned" and "other" stay without a signature; the first is refused by name, the second
    // serves as the replacement further down.
    for (const char* name : {"signed", "swapped"})
        signFile((fRoot / name).string(), buildSigningPair().privatePem);
    const auto refusal = [&](const char* name) {
        return "Error: systemExecute: runAsRoot: untrusted program " + (fRoot / name).string();
    };

    // The signed script has to run first, as otherwise the refusals below could come from a setup
    // that refuses everything.
    EXPECT_TRUE(fInstance->execute("exe", "res", "signed", "go", true, ""));
    EXPECT_EQ(waitForReport(fRoot / "signed"), "1\ngo");
    for (const char* kind : {"exe", "exe_bg", "file"}) {
        for (bool asRoot : {true, false})
            EXPECT_EQ(errorOf([&] { fInstance->execute(kind, "res", "unsigned", "", asRoot, ""); }),
                      refusal("unsigned"))
                << kind << " " << asRoot;
    }
    // The rename replaces "swapped" with the unsigned bytes of "other" after the caller has
    // accepted it. The refusal expected next can thus come only from the second check, made on the
    // descriptor.
    elevator->hook = [&] { stdfs::rename(fRoot / "other", fRoot / "swapped"); };
    EXPECT_EQ(errorOf([&] { fInstance->execute("exe", "res", "swapped", "go", true, ""); }), refusal("swapped"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stdfs::exists(fRoot / "unsigned.out"));
    // The report path is written into the script, so the bytes of "other" would report to
    // other.out even when started under the name "swapped". Both names have to stay without a
    // report.
    EXPECT_FALSE(stdfs::exists(fRoot / "other.out"));
    EXPECT_FALSE(stdfs::exists(fRoot / "swapped.out"));
}

// Two scripts share the name "tool", and PATH leads to the one in bin. A search through PATH would
// start that one; a name taken relative to the current folder starts the other.
TEST_F(ProgramExecution, ARelativeTargetStartsTheFileItNamesNeverOneFromPath)
{
    auto verifier = std::make_shared<cFixedVerifier>(true);
    cScopedElevation elevation(verifier);
    writeScript("tool");
    writeScript("bin/tool");
    const cScopedEnv path = pathWithPlantedPrograms();
    const stdfs::path before = stdfs::current_path();
    // The current folder belongs to the whole process, so it is put back below before the
    // remaining checks.
    stdfs::current_path(fRoot);
    const std::string program = (fRoot / "tool").string();
    for (const char* kind : {"exe", "exe_bg", "file"}) {
        stdfs::remove(fRoot / "tool.out");
        EXPECT_TRUE(systemExecute(kind, L"tool", L"x", false, "")) << kind;
        EXPECT_EQ(waitForReport(fRoot / "tool"), "1\nx") << kind;
    }
    EXPECT_TRUE(systemExecute("exe", L"tool", L"go", true, ""));
    stdfs::current_path(before);
    EXPECT_FALSE(stdfs::exists(fRoot / "bin" / "tool.out"));
    // The elevator receives the absolute path although the request said just "tool", so the result
    // does not depend on the folder in which the elevated process begins.
    EXPECT_EQ(elevation.elevator->calls, (std::vector<std::pair<std::string, std::string>>{{program, "go"}}));
    EXPECT_EQ(verifier->programs.back(), program);
}

// Separates two ways an elevated start can end without a program: a user who declines gets an
// alert and the caller gets false, while a technical failure throws with the elevator's text.
TEST_F(ProgramExecution, RefusedAuthorisationAlertsAndReportsFailure)
{
    auto presenter = std::make_shared<cScriptedPresenter>();
    QIM::setAlertPresenter(presenter);
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    elevation.elevator->answer = {QIM::iElevator::kRefused, {}};
    writeScript("setup");
    EXPECT_FALSE(fInstance->execute("exe", "res", "setup", "", true, ""));
    EXPECT_EQ(presenter->messages, std::vector<std::string>{"The application needs to be authorized in order to be "
                                                            "able to install. Please run again."});
    elevation.elevator->answer = {QIM::iElevator::kFailed, "pkexec: not found"};
    EXPECT_EQ(errorOf([&] { fInstance->execute("exe", "res", "setup", "", true, ""); }),
              "Error: systemExecute: runAsRoot: pkexec: not found");
    // The presenter is process-wide, so it must not outlive this test.
    QIM::setAlertPresenter(nullptr);
}

// An unknown kind is rejected with its own message although the file exists. A file without the
// execute bit and a missing file reach the start and return the system's text for that failure.
TEST_F(ProgramExecution, RejectsUnknownKindsAndReportsStartFailures)
{
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    writeFile(fRoot / "plain.txt", "not a program");
    EXPECT_EQ(errorOf([&] { fInstance->execute("run", "res", "plain.txt", "", false, ""); }),
              "Error: systemExecute expected 'exe', 'web' or 'file'");
    EXPECT_EQ(errorOf([&] { fInstance->execute("exe", "res", "plain.txt", "", false, ""); }),
              "Error: systemExecute: LSOpenApplication: Permission denied");
    EXPECT_EQ(errorOf([&] { fInstance->execute("exe", "res", "missing", "", false, ""); }),
              "Error: systemExecute: LSOpenApplication: No such file or directory");
}

// The mode is set as a whole and not merely extended: 0600 becomes exactly 0755. The error for a
// missing file names the resource as domain, colon and path.
TEST_F(ProgramExecution, SetAsExecutableSetsMode755OrNamesTheResource)
{
    writeFile(fRoot / "tool", "x");
    stdfs::permissions(fRoot / "tool", stdfs::perms(0600));
    fInstance->setAsExecutable("res", "tool");
    EXPECT_EQ(stdfs::status(fRoot / "tool").permissions(), stdfs::perms(0755));
    EXPECT_EQ(errorOf([&] { fInstance->setAsExecutable("res", "missing"); }),
              "setAsExecutable() failed: No such file or directory | resource: res:missing");
}

TEST_F(ProgramExecution, SystemServices)
{
    // The package name is the prefix plus the title in lower case with its white space removed,
    // inner runs, tabs and line breaks included.
    EXPECT_EQ(getApplicationPackageName("My App"), "com.qimaudio.myapp");
    EXPECT_EQ(getApplicationPackageName("\tMy  Big\nApp "), "com.qimaudio.mybigapp");
    // -1 marks a folder whose space cannot be read, which keeps it apart from a full disk with 0
    // bytes left.
    EXPECT_EQ(fInstance->getFreeDiskSpace((fHome / "missing").c_str()), -1);
    EXPECT_EQ(fInstance->getFreeDiskSpace(nullptr), -1);
    EXPECT_GT(fInstance->getFreeDiskSpace(fHome.str().c_str()), 0);
    EXPECT_FALSE(setFolderIcon(folderOf(fRoot), L"icon.png"));
}

// The setting is a switch and not a counter: a second "on" takes no second hold, and one "off"
// releases it however many times it was switched on.
TEST_F(ProgramExecution, PreventSleepHoldsOneInhibitor)
{
    auto inhibitor = std::make_shared<cCountingInhibitor>();
    QIM::setSleepInhibitor(inhibitor);
    setPreventSleep(true);
    setPreventSleep(true);
    EXPECT_EQ(inhibitor->holds, 1);
    EXPECT_EQ(inhibitor->reason, "Install, uninstall, or scan is in progress.");
    setPreventSleep(false);
    setPreventSleep(false);
    EXPECT_EQ(inhibitor->releases, 1);
    EXPECT_FALSE(inhibitor->held);
    QIM::setSleepInhibitor(nullptr);
}
