// The analytics procs over a recording analytics factory: the refusal file, the context table, the argument
// checks and texts, and the object's life in the window.

#include "dravel/DravelGUI/procs/AnalyticsProcs.h"

#include "dravel/DravelAnalytics/iAnalytics.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/TraceCapture.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using ::testing::ElementsAre;
using tLog = std::vector<std::string>;

// Stands in for the real analytics object and turns each call into one line of the log. The window
// owns and destroys the object while a test still reads the log, so the log lives in the fixture
// and is only referenced here.
class cRecordingAnalytics final : public iAnalytics
{
public:
    explicit cRecordingAnalytics(tLog& log) : fLog(log) {}
    // The entry shows when the window lets go of the object, so tests can check its place among
    // the other calls.
    ~cRecordingAnalytics() override { fLog.push_back("destroyed"); }

    // Each overload writes its own type word, so the log shows which one the proc picked for a Lua
    // value. std::to_string gives six decimals: 1.5 becomes "double p 1.500000".
    void trackParameterChanged(const std::string& name, double value) override
    {
        fLog.push_back("double " + name + " " + std::to_string(value));
    }
    void trackParameterChanged(const std::string& name, bool value) override
    {
        fLog.push_back("bool " + name + (value ? " true" : " false"));
    }
    void trackParameterChanged(const std::string& name, const std::string& value) override
    {
        fLog.push_back("string " + name + " " + value);
    }
    void guiSessionStart() override { fLog.push_back("gui start"); }
    void guiSessionEnd() override { fLog.push_back("gui end"); }

private:
    tLog& fLog;
};

// Installs a recording factory for each test, so that "analyticsInitialize" creates a
// cRecordingAnalytics and leaves its path and context behind for inspection.
class cAnalyticsProcsTest : public cGUIProcsTest
{
protected:
    cAnalyticsProcsTest()
    {
        // The factory captures the fixture, so it must not stay installed after the fixture is
        // gone; the destructor takes it out.
        setAnalyticsFactory([this](std::string path, iAnalytics::Context context) {
            fPaths.push_back(path);
            fContexts.push_back(context);
            fLog.push_back("created");
            return std::make_unique<cRecordingAnalytics>(fLog);
        });
    }
    ~cAnalyticsProcsTest() override
    {
        setAnalyticsFactory({});
        // Done here rather than at the end of the test that turns tracing on, because a failed
        // ASSERT leaves the test body early and later tests would run with tracing still on.
        QIM::verboseTracing(false, false);
    }

    // Builds a Lua table from key and value pairs; a key given twice keeps its last value, and an
    // empty list gives an empty table.
    static LuaValue table(std::initializer_list<std::pair<const char*, LuaValue>> entries)
    {
        LuaValueMap map;
        for (const auto& [key, value] : entries)
            map[LuaValue(key)] = value;
        return LuaValue(map);
    }

    std::vector<std::string> fPaths;
    // One entry per factory call, so its size tells how many analytics objects were created.
    std::vector<iAnalytics::Context> fContexts;
    tLog fLog;
};

TEST_F(cAnalyticsProcsTest, TheRefusalFileKeepsAnalyticsOff)
{
    {
        // The inner block ends the window's life before the log is checked; otherwise "destroyed"
        // would still be missing.
        auto window = makeWindow();
        save("user", "no_collect_usage.txt", "");
        call(*window, "analyticsInitialize");
        // Once analytics are on, a call without arguments fails on their number. "no error"
        // therefore shows that initializing created no object and that the arguments go unchecked
        // without one.
        EXPECT_EQ(failure(*window, "analyticsParameterChanged"), "no error");
        call(*window, "analyticsGuiStart");
        call(*window, "analyticsGuiEnd");
        call(*window, "analyticsShutDown");
        EXPECT_TRUE(fLog.empty());

        // The same window can initialize once the file is gone, so the refusal is looked up at
        // each attempt and not remembered.
        fGlobals->removeResource("user", "no_collect_usage.txt", false);
        call(*window, "analyticsInitialize");
    }
    EXPECT_THAT(fLog, ElementsAre("created", "destroyed")) << "the window's end destroys the object";
    EXPECT_THAT(fPaths, ElementsAre(fGlobals->getFullPath("user", "Data/events.db", false)));
}

TEST_F(cAnalyticsProcsTest, ASecondInitializeChangesNothing)
{
    auto window = makeWindow();
    call(*window, "analyticsInitialize", {table({{"userId", 1}})});
    call(*window, "analyticsInitialize", {table({{"userId", 2}})});
    ASSERT_EQ(fContexts.size(), 1u);
    // The context of the first call stays; the second table, with user id 2, never reaches the
    // factory.
    EXPECT_EQ(fContexts[0].userId, 1);
    EXPECT_THAT(fLog, ElementsAre("created"));
}

TEST_F(cAnalyticsProcsTest, TheContextTableFillsTheContext)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        LuaValueList args;
        std::string failure;
        // The three numbers are compared only in cases without a failure; the loop leaves the
        // others before reaching them.
        int64_t userId;
        int32_t width;
        int32_t height;
    };
    // Numbers lose their fraction toward zero (-3.7 gives -3), those out of range stop at the
    // nearest limit of the field's type (1e300 gives the largest int64_t), and NaN gives 0. Types
    // are not converted: the text "42" is refused as a user id.
    const Case cases[] = {
        {"no argument", {}, "no error", 0, 0, 0},
        {"not a table", {LuaValue("userId")}, "no error", 0, 0, 0},
        {"fractions toward zero",
         {table({{"userId", 42.9}, {"screenWidth", -3.7}, {"screenHeight", 0.5}})},
         "no error",
         42,
         -3,
         0},
        {"out of range",
         {table({{"userId", 1e300}, {"screenWidth", -1e300}, {"screenHeight", inf}})},
         "no error",
         std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int32_t>::min(),
         std::numeric_limits<int32_t>::max()},
        {"NaN", {table({{"userId", std::nan("")}, {"screenWidth", std::nan("")}})}, "no error", 0, 0, 0},
        {"user id as text", {table({{"userId", "42"}})}, "Wrong type!", 0, 0, 0},
        {"height as boolean", {table({{"screenHeight", true}})}, "Wrong type!", 0, 0, 0},
        {"text as number", {table({{"productVersion", 2}})}, "Wrong type!", 0, 0, 0},
        {"text as table", {table({{"host", table({})}})}, "Wrong type!", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fContexts.clear();
        // A new window for each case, since a window that already has its object ignores a further
        // initialize and the factory would not be called.
        auto window = makeWindow();
        EXPECT_EQ(failure(*window, "analyticsInitialize", c.args), c.failure);
        if (c.failure != "no error") {
            // A wrong type is refused before the factory runs, so no object is made from a
            // half-filled context.
            EXPECT_TRUE(fContexts.empty());
            continue;
        }
        ASSERT_EQ(fContexts.size(), 1u);
        const iAnalytics::Context& context = fContexts[0];
        EXPECT_EQ(context.userId, c.userId);
        EXPECT_EQ(context.screenWidth, c.width);
        EXPECT_EQ(context.screenHeight, c.height);
        // None of the cases that get here gives a timezone, so the system's own is filled in.
        EXPECT_EQ(context.timezone, QIM::getTimeZoneString());
        EXPECT_EQ(context.spliceId + context.computerId + context.host + context.hostVersion + context.productName +
                      context.productVersion,
                  "");
    }
}

TEST_F(cAnalyticsProcsTest, TextKeysAreReadAndTheContextTraced)
{
    QIM::verboseTracing(true, false);
    cTraceCapture trace;
    auto window = makeWindow();
    // The number under "unknown" does no harm, although a number under a known text key is
    // refused: keys that are not known are not type-checked.
    call(*window, "analyticsInitialize",
         {table({{"spliceId", "s"},
                 {"computerId", "c"},
                 {"timezone", "Pacific/Fiji"},
                 {"host", "h"},
                 {"hostVersion", "hv"},
                 {"productName", "p"},
                 {"productVersion", "pv"},
                 {"unknown", 5}})});
    ASSERT_EQ(fContexts.size(), 1u);
    const iAnalytics::Context& c = fContexts[0];
    // The separators show a value that landed in a neighbouring field, which plain joining could
    // hide.
    EXPECT_EQ(c.spliceId + "|" + c.computerId + "|" + c.timezone + "|" + c.host + "|" + c.hostVersion + "|" +
                  c.productName + "|" + c.productVersion,
              "s|c|Pacific/Fiji|h|hv|p|pv");
    EXPECT_THAT(trace.linesContaining("Context: timezone = Pacific/Fiji"), ::testing::SizeIs(1));
}

TEST_F(cAnalyticsProcsTest, ParameterChangesAreCheckedAndPassedOnByType)
{
    auto window = makeWindow();
    EXPECT_EQ(failure(*window, "analyticsParameterChanged", {LuaValue("p")}), "no error") << "analytics are off";
    call(*window, "analyticsInitialize");
    struct Case
    {
        const char* name;
        LuaValueList args;
        std::string failure;
    };
    // The checks go from the number of arguments to the name and then the value's type. A third
    // argument is accepted and ignored, as the boolean case shows.
    const Case cases[] = {
        {"nothing", {}, "incorrect number of arguments to analyticsParameterChanged"},
        {"name only", {LuaValue("p")}, "incorrect number of arguments to analyticsParameterChanged"},
        {"number as name", {LuaValue(3), LuaValue(1)}, "first argument to analyticsParamterChanged should be a string"},
        {"table as value", {LuaValue("p"), table({})}, "invalid value type to analyticsParameterChanged"},
        {"nil as value", {LuaValue("p"), LuaValue()}, "invalid value type to analyticsParameterChanged"},
        {"text", {LuaValue("p"), LuaValue("v\"\x01")}, "no error"},
        {"number", {LuaValue("p"), LuaValue(1.5)}, "no error"},
        {"boolean", {LuaValue("p"), LuaValue(false), LuaValue("extra")}, "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(*window, "analyticsParameterChanged", c.args), c.failure);
    }
    // All cases share one window, so the log holds the three accepted calls in order and nothing
    // from the five refused ones. The quote and the control character arrive unchanged.
    EXPECT_THAT(fLog, ElementsAre("created", "string p v\"\x01", "double p 1.500000", "bool p false"));
}

TEST_F(cAnalyticsProcsTest, GuiSessionsAndShutDownReachTheObjectWhileThereIsOne)
{
    auto window = makeWindow();
    call(*window, "analyticsInitialize");
    call(*window, "analyticsGuiStart");
    call(*window, "analyticsGuiEnd");
    call(*window, "analyticsShutDown");
    call(*window, "analyticsShutDown");
    // After the shutdown there is no object left, so this call and the second shutdown pass
    // without an error or a log entry.
    call(*window, "analyticsGuiStart");
    EXPECT_THAT(fLog, ElementsAre("created", "gui start", "gui end", "destroyed"));
}

TEST_F(cAnalyticsProcsTest, TheRealAnalyticsKeepTheirEventsInThePrivateUserFile)
{
    // An empty factory replaces the recording one and brings back the real analytics, which write
    // to disk.
    setAnalyticsFactory({});
    auto window = makeWindow();
    call(*window, "analyticsInitialize", {table({{"productName", "Tandrel"}})});
    call(*window, "analyticsParameterChanged", {LuaValue("p"), LuaValue(1)});
    call(*window, "analyticsShutDown");
    const std::string path = fGlobals->getFullPath("user", "Data/events.db", false);
    struct stat info
    {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps only the permission bits: 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_GE(std::filesystem::file_size(path), 4096u) << "an SQLite file holding the events";
}

} // namespace
} // namespace DravelTest
