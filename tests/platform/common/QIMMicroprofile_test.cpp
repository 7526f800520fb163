/*
 * Checks that scopes and frame flips reach the profiler only while QIMMicroprofile::gEnabled is
 * on, and that a scope is left in the profiler exactly when it was entered there. The first two
 * tests read the profiler's own counters, its frame number and the enters and leaves of a named
 * scope, and the last one reads captured trace lines instead. The switch is global and a scope
 * lasts for its C++ block, so it matters where inside a block the switch changes.
 */
#include "platform/common/QIMMicroprofile.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/profiler/MicroProfile.h"
#include "tests/support/MicroprofileTest.h"
#include "tests/support/TraceCapture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Microprofile : public DravelTest::cMicroprofileTest
{};

TEST_F(Microprofile, WhileOffNothingReachesTheProfiler)
{
    const uint64_t frames = MicroProfileGetSnapshot().fFrames;
    {
        QIMMicroprofileScope scope("test", "off");
        QIMMicroprofile::flip();
    }
    QIMMicroprofile::leave(); // no open scope: nothing
    EXPECT_EQ(statsOf("test", "off").fEnters, 0u);
    EXPECT_EQ(MicroProfileGetSnapshot().fFrames, frames);

    QIMMicroprofile::gEnabled = true;
    QIMMicroprofile::flip();
    EXPECT_EQ(MicroProfileGetSnapshot().fFrames, frames + 1);
}

TEST_F(Microprofile, OnlyScopesEnteredInTheProfilerAreLeftThere)
{
    {
        QIMMicroprofileScope before("test", "beforeSwitch");
        QIMMicroprofile::gEnabled = true;
        // A profiler scope this layer did not open: closing the scope opened while off must not leave it.
        MicroProfileEnter(MicroProfileGetToken("test", "sentinel", 0, kMicroProfileTokenTypeCpu));
    }
    EXPECT_EQ(statsOf("test", "sentinel").fLeaves, 0u);
    // Leaves the sentinel by hand, since no scope object owns it; left open, it would still
    // enclose the outer and inner scopes below.
    MicroProfileLeave();
    EXPECT_EQ(statsOf("test", "beforeSwitch").fEnters, 0u);

    {
        QIMMicroprofileScope outer("test", "outer");
        QIMMicroprofileScope inner("test", "inner");
        EXPECT_EQ(statsOf("test", "inner").fEnters, 1u);
        QIMMicroprofile::gEnabled = false; // a scope entered while on is still left after the switch
    }
    EXPECT_EQ(statsOf("test", "inner").fLeaves, 1u);
    EXPECT_EQ(statsOf("test", "outer").fEnters, 1u);
    EXPECT_EQ(statsOf("test", "outer").fLeaves, 1u);
    // Innermost first: the inner scope's time lies within the outer one's.
    EXPECT_LE(statsOf("test", "inner").fTotalNanoseconds, statsOf("test", "outer").fTotalNanoseconds);
}

TEST_F(Microprofile, VerboseTracingWritesTheEnterAndLeaveLines)
{
    QIM::verboseTracing(true, false);
    DravelTest::cTraceCapture capture;
    {
        QIMMicroprofileScope scope("paint", "drawText");
    }
    // Switched off before the ASSERT below, which returns from the test on failure and would
    // otherwise leave tracing on.
    QIM::verboseTracing(false, false);
    const std::vector<std::string> lines = capture.linesContaining("QIMMicroprofile");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[DEBUG] QIMMicroprofile::enter: paint - drawText\r\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[DEBUG] QIMMicroprofile::leave\r\n"), std::string::npos) << lines[1];
}

} // namespace
