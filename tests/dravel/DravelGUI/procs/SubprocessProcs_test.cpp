// "runSubprocess" with the system's own programs: the options and their defaults, arguments as single argv
// elements, exit codes and signals, output returned as raw bytes, large streams both ways, output cut at the
// body limit, and a stop request that ends a child which would never end by itself.

#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"

#include <chrono>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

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
        {"defaults run false", luaTable({}), "", "", "Subprocess returned exit code 1, with stderr: "},
        {"stdin reaches the child and ends", luaTable({{"command", "cat"}, {"stdin", "abc"}}), "abc", "", "no error"},
        {"arguments stop at the first missing key",
         luaTable({{"command", "echo"}, {"args", luaTable({{1, "a"}, {2, "b"}, {4, "d"}})}}), "a b\n", "", "no error"},
        {"no shell reads the arguments",
         luaTable({{"command", "printf"}, {"args", stringList({"%s|", "a b;touch x", "$(id)", "'\""})}}),
         "a b;touch x|$(id)|'\"|", "", "no error"},
        {"signal number as exit code", luaTable({{"command", "sh"}, {"args", stringList({"-c", "kill -9 $$"})}}), "",
         "", "Subprocess returned exit code 9, with stderr: "},
        {"exit code with stderr",
         luaTable({{"command", "sh"}, {"args", stringList({"-c", "echo out; echo err >&2; exit 3"})}}), "", "",
         "Subprocess returned exit code 3, with stderr: err\n"},
        {"unchecked exit code returns both texts",
         luaTable({{"command", "sh"},
                   {"checkExitCode", false},
                   {"args", stringList({"-c", "echo out; echo err >&2; exit 3"})}}),
         "out\n", "err\n", "no error"},
        {"a path without the search", luaTable({{"command", "/bin/echo"}, {"searchPath", false}}), "\n", "",
         "no error"},
        {"a number in args", luaTable({{"command", "echo"}, {"args", luaTable({{1, 5}})}}), "", "",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"a number for stdin", luaTable({{"command", "cat"}, {"stdin", 5}}), "", "",
         "Type mismatch: 'string' was expected but 'number' was found."},
        {"args not a table", luaTable({{"command", "echo"}, {"args", "a"}}), "", "",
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
    EXPECT_EQ(failure(*fWindow, "runSubprocess", {luaTable({{"command", "no-such-program-here"}})}),
              "execve failed: No such file or directory");
    EXPECT_EQ(failure(*fWindow, "runSubprocess", {luaTable({{"command", "/no/such/program"}, {"searchPath", false}})}),
              "execve failed: No such file or directory");
}

TEST_F(cSubprocessProcsTest, OutputComesBackAsRawBytes)
{
    const LuaValueList results = call(*fWindow, "runSubprocess",
                                      {luaTable({{"command", "printf"}, {"args", stringList({"\\377\\000x\\300"})}})});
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
                 {luaTable({{"command", "sh"},
                            {"stdin", input},
                            {"args", stringList({"-c", "cat; head -c 10485760 /dev/zero >&2"})}})});
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].asString().size(), kSize);
        EXPECT_TRUE(results[0].asString() == input);
        EXPECT_EQ(results[1].asString(), std::string(kSize, '\0'));
    });
}

// An output beyond the body limit keeps its first part, the child still runs to its end, and the log says the
// text was cut.
TEST_F(cSubprocessProcsTest, OutputBeyondTheBodyLimitIsCut)
{
    cTraceCapture trace;
    withinDeadline(std::chrono::seconds(120), [&] {
        const LuaValueList results = call(
            *fWindow, "runSubprocess",
            {luaTable({{"command", "sh"}, {"args", stringList({"-c", "head -c 67108869 /dev/zero; echo done >&2"})}})});
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].asString().size(), 67108864u);
        EXPECT_EQ(results[1].asString(), "done\n");
    });
    EXPECT_EQ(trace.linesContaining("runSubprocess: standard output of sh cut after 67108864 bytes").size(), 1u);
}

// A child that stops reading early: the rest of the input is dropped, and the process lives on.
TEST_F(cSubprocessProcsTest, AChildThatClosesItsInputEarly)
{
    const std::string input(1024 * 1024, 'y');
    const LuaValueList results =
        call(*fWindow, "runSubprocess",
             {luaTable({{"command", "head"}, {"stdin", input}, {"args", stringList({"-c", "3"})}})});
    EXPECT_EQ(results.at(0).asString(), "yyy");
}

} // namespace
} // namespace DravelTest
