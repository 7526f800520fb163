// "runSubprocess" with the system's own programs: the options and their defaults, arguments as single argv
// elements, exit codes and signals, output returned as raw bytes, large streams both ways, and a stop request
// that ends a child which would never end by itself.

#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

LuaValue table(std::initializer_list<std::pair<LuaValue, LuaValue>> entries)
{
    LuaValueMap map;
    for (const auto& [key, value] : entries)
        map[key] = value;
    return LuaValue(std::move(map));
}

class cSubprocessProcsTest : public cGUIProcsTest
{
protected:
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

struct cRunCase
{
    const char* what;
    LuaValue options;
    const char* output;
    const char* error;
    const char* failure; // "no error" when the call returns
};

TEST_F(cSubprocessProcsTest, OptionsExitCodesAndArguments)
{
    const cRunCase cases[] = {
        {"defaults run false", table({}), "", "", "Subprocess returned exit code 1, with stderr: "},
        {"stdin reaches the child and ends", table({{"command", "cat"}, {"stdin", "abc"}}), "abc", "", "no error"},
        {"arguments stop at the first missing key",
         table({{"command", "echo"}, {"args", table({{1, "a"}, {2, "b"}, {4, "d"}})}}), "a b\n", "", "no error"},
        {"no shell reads the arguments",
         table({{"command", "printf"}, {"args", stringList({"%s|", "a b;touch x", "$(id)", "'\""})}}),
         "a b;touch x|$(id)|'\"|", "", "no error"},
        {"signal number as exit code", table({{"command", "sh"}, {"args", stringList({"-c", "kill -9 $$"})}}), "", "",
         "Subprocess returned exit code 9, with stderr: "},
        {"exit code with stderr",
         table({{"command", "sh"}, {"args", stringList({"-c", "echo out; echo err >&2; exit 3"})}}), "", "",
         "Subprocess returned exit code 3, with stderr: err\n"},
        {"unchecked exit code returns both texts",
         table({{"command", "sh"},
                {"checkExitCode", false},
                {"args", stringList({"-c", "echo out; echo err >&2; exit 3"})}}),
         "out\n", "err\n", "no error"},
        {"a path without the search", table({{"command", "/bin/echo"}, {"searchPath", false}}), "\n", "", "no error"},
        {"a number in args", table({{"command", "echo"}, {"args", table({{1, 5}})}}), "", "",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"a number for stdin", table({{"command", "cat"}, {"stdin", 5}}), "", "",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"args not a table", table({{"command", "echo"}, {"args", "a"}}), "", "",
         "Type mismatch: 'table' was expected but 'string' was found."},
        {"options not a table", LuaValue("cat"), "", "", "Type mismatch: 'table' was expected but 'string' was found."},
    };
    for (const cRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(*fWindow, "runSubprocess", {c.options}), c.failure);
        if (std::string(c.failure) == "no error") {
            const LuaValueList results = call(*fWindow, "runSubprocess", {c.options});
            ASSERT_EQ(results.size(), 2u);
            EXPECT_EQ(results[0].asString(), c.output);
            EXPECT_EQ(results[1].asString(), c.error);
        }
    }
    EXPECT_EQ(failure(*fWindow, "runSubprocess"), "proc runSubprocess: argument 1 is missing (0 given)");
}

TEST_F(cSubprocessProcsTest, AMissingProgramFailsWithTheStartError)
{
    EXPECT_EQ(failure(*fWindow, "runSubprocess", {table({{"command", "no-such-program-here"}})}),
              "execve failed: No such file or directory");
    EXPECT_EQ(failure(*fWindow, "runSubprocess", {table({{"command", "/no/such/program"}, {"searchPath", false}})}),
              "execve failed: No such file or directory");
}

TEST_F(cSubprocessProcsTest, OutputComesBackAsRawBytes)
{
    const LuaValueList results =
        call(*fWindow, "runSubprocess", {table({{"command", "printf"}, {"args", stringList({"\\377\\000x\\300"})}})});
    EXPECT_EQ(results.at(0).asString(), std::string("\xff\0x\xc0", 4));
}

// The child copies its input to its output while its input is still arriving, then fills its error stream: a
// caller that wrote all input before reading would stall once the output pipe is full.
TEST_F(cSubprocessProcsTest, LargeStreamsBothWaysEnd)
{
    constexpr size_t kSize = 10 * 1024 * 1024;
    std::string input(kSize, 'x');
    for (size_t i = 0; i < kSize; i += 4097)
        input[i] = static_cast<char>(i);
    withinDeadline(std::chrono::seconds(120), [&] {
        const LuaValueList results =
            call(*fWindow, "runSubprocess",
                 {table({{"command", "sh"},
                         {"stdin", input},
                         {"args", stringList({"-c", "cat; head -c 10485760 /dev/zero >&2"})}})});
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].asString().size(), kSize);
        EXPECT_TRUE(results[0].asString() == input);
        EXPECT_EQ(results[1].asString(), std::string(kSize, '\0'));
    });
}

// A child that stops reading early: the rest of the input is dropped, and the process lives on.
TEST_F(cSubprocessProcsTest, AChildThatClosesItsInputEarly)
{
    const std::string input(1024 * 1024, 'y');
    const LuaValueList results = call(
        *fWindow, "runSubprocess", {table({{"command", "head"}, {"stdin", input}, {"args", stringList({"-c", "3"})}})});
    EXPECT_EQ(results.at(0).asString(), "yyy");
}

class cStoppedSubprocessTest : public cSubprocessProcsTest
{
protected:
    static LuaValueList runProcArgs(LuaValue options)
    {
        LuaValueMap run;
        run[LuaValue("proc")] = "runSubprocess";
        run[LuaValue("async")] = true;
        run[LuaValue("modelPrefix")] = "Sub";
        return {LuaValue(std::move(run)), std::move(options)};
    }
    // The pid the child wrote, once it is there.
    pid_t waitForPid()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(fPidFile);
            pid_t pid = 0;
            if (in >> pid && pid > 0)
                return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Starts the script as a job, stops the job once the child runs, and returns how long the stop took.
    std::chrono::milliseconds stopAfterStart(const std::string& script, pid_t& pid)
    {
        Diluculum::LuaValueList results;
        fWindow->proc("runProc", runProcArgs(table({{"command", "sh"}, {"args", stringList({"-c", script.c_str()})}})),
                      results);
        pid = waitForPid();
        EXPECT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        withinDeadline(std::chrono::seconds(30), [&] { fWindow->procJobs().stopJobs(); });
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    static bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

    cTempDir fDir;
    std::string fPidFile = (fDir.path() / "pid").string();
};

TEST_F(cStoppedSubprocessTest, AStopEndsTheChild)
{
    pid_t pid = -1;
    const auto took = stopAfterStart("echo $$ > '" + fPidFile + "'; exec sleep 1000", pid);
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(number("SubStatus"), 2.0f);
    EXPECT_TRUE(gone(pid));
}

TEST_F(cStoppedSubprocessTest, AChildIgnoringTermIsKilledAfterTheGraceTime)
{
    pid_t pid = -1;
    const auto took = stopAfterStart("trap '' TERM; echo $$ > '" + fPidFile + "'; exec sleep 1000", pid);
    EXPECT_GE(took.count(), 2000);
    EXPECT_LT(took.count(), 10000);
    EXPECT_EQ(number("SubStatus"), 2.0f);
    EXPECT_TRUE(gone(pid));
}

} // namespace
} // namespace DravelTest
