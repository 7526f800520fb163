// Every record runs inside its own profiler scope ("paint", name), also when it throws.

#include "platform/common/QIMMicroprofile.h"
#include "tests/dravel/DravelGUI/DrawSpecFixture.h"
#include "tests/support/MicroprofileTest.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DrawSpecTest;

class DrawSpecProfiler : public DravelTest::cMicroprofileTest
{};

TEST_F(DrawSpecProfiler, OneScopePerRecordNamedAfterItsOperation)
{
    cFakeResources resources;
    resources.addDefaultFontPair();
    sdBitmap target;
    makeTarget(target, 32, 32);
    auto enters = [&](const char* name) { return statsOf("paint", name).fEnters; };
    // Counts taken before the draw, to be subtracted later, so the test does not depend on what
    // ran earlier in the process.
    const uint64_t rects = enters("drawFilledRect"), texts = enters("drawText"), pops = enters("popClipRect"),
                   graphs = enters("drawDurvexGraph"), states = enters("drawCircleState"),
                   deprecated = enters("setCircleAsState");
    // Without a grid that has a point, the circle record would find nothing to draw and
    // fDrawnCount below could not show that it ran.
    resources.hasGrid = true;
    resources.grid.initialize(2, 10);
    resources.grid.fSpaceRect = sdRect{0, 0, 32, 32};
    resources.grid.addPoint(0xFFFFFF, 0, 0.5f, 0.5f, 1.0f);
    resources.grid.setupForDrawing();
    // On for the draw alone. errorOf catches the exception, so the line that switches the profiler
    // off again is reached.
    QIMMicroprofile::gEnabled = true;
    cList list;
    list.strings = {"a"};
    // The record that throws, 1023, stands last: records after it would not run. 1002 appears
    // twice to show that the scopes count records, not kinds of record.
    list.add({1002, 0, 0, 4, 4, 0xFFFFFF, 1, 0, 0})
        .add({1013, 0, 0, 20, 10, 0, 0xFFFFFF, 1, 0, 0, 1})
        .add({1008})
        .add({1002, 0, 0, 4, 4, 0xFFFFFF, 1, 0, 0})
        .add({1012, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        .add({1025, 0, 0, 32, 32, 3, 32, 32, 0})
        .add({1023});
    EXPECT_NE(errorOf(resources, target, list), "");
    QIMMicroprofile::gEnabled = false;
    EXPECT_EQ(enters("drawFilledRect") - rects, 2u);
    EXPECT_EQ(enters("drawText") - texts, 1u) << "drawTextInRect is timed as drawText";
    EXPECT_EQ(enters("popClipRect") - pops, 1u);
    EXPECT_EQ(enters("drawDurvexGraph") - graphs, 1u);
    // Equal enters and leaves mean that the scope was closed as often as it was opened.
    EXPECT_EQ(statsOf("paint", "drawDurvexGraph").fLeaves, statsOf("paint", "drawDurvexGraph").fEnters);
    EXPECT_EQ(enters("drawCircleState") - states, 1u);
    EXPECT_EQ(resources.grid.fDrawnCount, std::vector<int32_t>({0, 0, 0, 1})) << "the circle record draws";
    EXPECT_EQ(enters("setCircleAsState") - deprecated, 1u);
    EXPECT_EQ(statsOf("paint", "setCircleAsState").fLeaves, statsOf("paint", "setCircleAsState").fEnters)
        << "the scope of a record that throws is left";
}

} // namespace
