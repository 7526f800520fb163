// The program, time, machine, power and text procs, over a clock and machine facts the test sets.

#include "dravel/DravelGUI/procs/SystemProcs.h"

#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/ElevationDoubles.h"

#include <deque>

#include <juce_core/juce_core.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// Scripted readings for the procs. The fixture keeps a pointer to the same object it hands to
// setSystemInfoSource, so a test changes times or values between calls and the next proc call sees
// it.
class cFakeSystemInfo : public iSystemInfoSource
{
public:
    int64_t currentTimeMillis() override
    {
        // The last reading is never popped, so a queue of one is a stopped clock and any number of
        // calls may follow. A test must never assign an empty queue, since front() needs an
        // element.
        const int64_t now = times.front();
        if (times.size() > 1)
            times.pop_front();
        return now;
    }
    cSystemStatsValues stats() override { return values; }

    std::deque<int64_t> times{0};
    cSystemStatsValues values;
};

// Milliseconds since 1970 of a local time of 15 January 2026.
int64_t localTime(int hours, int minutes, int seconds, int millis)
{
    // juce::Time counts months from 0, so the 0 is January; the final true reads the fields as
    // local time.
    return juce::Time(2026, 0, 15, hours, minutes, seconds, millis, true).toMilliseconds();
}

class cSystemInfoProcsTest : public cGUIProcsTest
{
protected:
    // Member initialisers run before this body, so fInfo already exists, and the window is built
    // before the source is swapped.
    cSystemInfoProcsTest() { setSystemInfoSource(fInfo); }
    // Takes the fake out again, since the setting would otherwise outlast this fixture and feed
    // later tests.
    ~cSystemInfoProcsTest() override { setSystemInfoSource(nullptr); }

    std::string text(const std::string& proc, LuaValueList args = {})
    {
        return call(*fWindow, proc, std::move(args)).at(0).asString();
    }

    std::shared_ptr<cFakeSystemInfo> fInfo = std::make_shared<cFakeSystemInfo>();
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cSystemInfoProcsTest, TimeTexts)
{
    // Every field from the hours down is a single digit, so missing zero padding shows up in each:
    // 4 ms must read 004. Both calls below get this one reading.
    fInfo->times = {localTime(9, 5, 7, 4)};
    EXPECT_EQ(text("getTimeString"), "09:05:07.004");
    EXPECT_EQ(text("getDateString"), "2026-01-15 - 09-05-07");
}

// The clock moves on between two readings: one reading gives both parts of the text, so it never goes back.
TEST_F(cSystemInfoProcsTest, TheTimeTextNeverGoesBackAcrossASecond)
{
    // Each call may take only one reading. A proc that read the clock twice could join second 7
    // with millisecond 0 and give 09:05:07.000 in the first call.
    fInfo->times = {localTime(9, 5, 7, 999), localTime(9, 5, 8, 0)};
    EXPECT_EQ(text("getTimeString"), "09:05:07.999");
    EXPECT_EQ(text("getTimeString"), "09:05:08.000");
}

TEST_F(cSystemInfoProcsTest, VersionAndCounter)
{
    EXPECT_EQ(text("getVersion"), "4.0.6");
    const double first = call(*fWindow, "getMSTime").at(0).asNumber();
    // Equality passes, because both calls may fall in the same millisecond.
    EXPECT_GE(call(*fWindow, "getMSTime").at(0).asNumber(), first);
}

TEST_F(cSystemInfoProcsTest, SystemStatsTable)
{
    struct
    {
        const char* system;
        bool is64Bit;
        int mhz, megabytes;
        // The speed is MHz / 1000 with one decimal, so 2949 gives 2.9 and 2950 gives 3.0. The
        // memory is MB / 1024 rounded to whole numbers, so 511 gives 0 and 512 gives 1. Only the
        // Windows names get a bit-width suffix.
        const char *publishedSystem, *speed, *memory;
    } const cases[] = {
        {"Linux", true, 2600, 16384, "Linux", "2.6", "16"},
        {"Windows 10", true, 2949, 511, "Windows 10 64-bit", "2.9", "0"},
        {"Windows 7", false, 2950, 512, "Windows 7 32-bit", "3.0", "1"},
        {"Linux", false, 0, 0, "Linux", "0.0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publishedSystem);
        cSystemStatsValues& v = fInfo->values;
        // All cases share one source, so nothing of the previous case may remain.
        v = {};
        v.fComputerName = "box";
        v.fFullUserName = "Ann Example";
        v.fLogonName = "ann";
        v.fOperatingSystem = c.system;
        v.fIs64Bit = c.is64Bit;
        v.fCpuVendor = "Vendor";
        v.fCpuModel = "Model";
        v.fNumCpus = 8;
        v.fNumPhysicalCpus = 4;
        v.fCpuSpeedMHz = c.mhz;
        v.fMemoryMB = c.megabytes;
        v.fSSE2 = true;
        v.fAVX2 = true;
        const LuaValue table = call(*fWindow, "getSystemStats").at(0);
        // The total also covers the keys that are not compared one by one below.
        EXPECT_EQ(table.asTable().size(), 21u);
        // LuaValue equality compares types too: core counts, speed and memory must be texts, the
        // flags booleans. SSE2 and AVX2 are set while MMX and AVX stay false, so a mixed-up flag
        // is noticed.
        const std::pair<const char*, LuaValue> expected[] = {
            {"name", "box"},           {"full_username", "Ann Example"},
            {"logon_username", "ann"}, {"operating_system", c.publishedSystem},
            {"cpu_cores", "8"},        {"cpu_physical_cores", "4"},
            {"cpu_vendor", "Vendor"},  {"cpu_model", "Model"},
            {"is_cpu_mmx", false},     {"is_cpu_sse2", true},
            {"is_cpu_avx", false},     {"is_cpu_avx2", true},
            {"cpu_speed", c.speed},    {"memory", c.memory},
            {"browser_version", ""},
        };
        for (const auto& [key, value] : expected)
            EXPECT_TRUE(table[key] == value) << key;
    }
}

TEST_F(cSystemInfoProcsTest, PreventSleepHoldsOnce)
{
    auto inhibitor = std::make_shared<cCountingInhibitor>();
    QIM::setSleepInhibitor(inhibitor);
    call(*fWindow, "setPreventSleep", {true});
    call(*fWindow, "setPreventSleep", {true});
    // The second true must not take another hold, as the single false below has to end it.
    EXPECT_EQ(inhibitor->holds, 1);
    EXPECT_EQ(inhibitor->reason, "Install, uninstall, or scan is in progress.");
    call(*fWindow, "setPreventSleep", {false});
    EXPECT_EQ(inhibitor->releases, 1);
    EXPECT_FALSE(inhibitor->held);
    QIM::setSleepInhibitor(nullptr);
}

TEST_F(cSystemInfoProcsTest, TextProcs)
{
    // Texts with a NUL inside are built with an explicit length, since a plain literal would end
    // there before the proc saw it. The procs themselves stop at the NUL: "ab\0cd" has length 2.
    // Lengths count characters, not bytes, so the two bytes C3 A9 count as 1, and a stray byte FF
    // becomes the text %ff.
    const struct
    {
        const char* proc;
        std::string in;
        LuaValue out;
    } cases[] = {
        {"unicodeNormalize", "e\xCC\x81", "\xC3\xA9"},
        {"makeValidUTF8", "\xC3\xA9\xE2\x82\xAC\xFF", "\xC3\xA9\xE2\x82\xAC%ff"},
        {"makeValidUTF8", std::string("ab\0cd", 5), "ab"},
        {"getUTF8Length", "\xC3\xA9", 1},
        {"getUTF8Length", std::string("ab\0cd", 5), 2},
        {"getHash", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        EXPECT_TRUE(call(*fWindow, c.proc, {c.in}).at(0) == c.out);
    }
}

TEST_F(cSystemInfoProcsTest, ArgumentsAreChecked)
{
    for (const char* proc : {"setPreventSleep", "unicodeNormalize", "makeValidUTF8", "getUTF8Length", "getHash"}) {
        SCOPED_TRACE(proc);
        EXPECT_EQ(failure(*fWindow, proc), std::string("proc ") + proc + ": argument 1 is missing (0 given)");
    }
    // Lua's own string functions would turn 5 into text; the procs convert nothing, and 1 does not
    // pass for true either.
    EXPECT_EQ(failure(*fWindow, "getHash", {5}), "Type mismatch: 'string' was expected but 'number' was found.");
    EXPECT_EQ(failure(*fWindow, "setPreventSleep", {1}),
              "Type mismatch: 'boolean' was expected but 'number' was found.");
}

} // namespace
} // namespace DravelTest
