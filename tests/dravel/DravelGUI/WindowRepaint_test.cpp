// Repaint requests: clipping and merging in the queue, the passes a flush announces to the host, the back buffer
// following the realised size and the retina mode, and the opening and closing of the host window.

#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/dravel/DravelGUI/WindowRects.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <vector>

namespace DravelTest {
namespace {

constexpr int kW = 100;
constexpr int kH = 80;

class cWindowRepaint : public cWindowTest
{
protected:
    // A window of kW x kH with nothing queued and no pass announced.
    std::unique_ptr<cTestWindow> makeSizedWindow()
    {
        save("app", "GUIBoot.lua", "");
        auto window = makeWindow();
        window->sizeChangeRealized(kW, kH);
        window->doInternalResizeIfNeeded(false, false);
        window->queuedRepaintRects().clear();
        return window;
    }

    cRecordingHostGUI fHost;
};

TEST_F(cWindowRepaint, RequestsAreClippedToTheWindowAndThoseOutsideDropped)
{
    struct cCase
    {
        sdRect request;
        std::vector<sdRect> queued;
    };
    const cCase cases[] = {
        {{-10, -10, 20, 20}, {{0, 0, 10, 10}}},
        {{kW, 0, 10, 10}, {}},
        {{0, kH, 10, 10}, {}},
        {{-20, 0, 20, 10}, {}},
        {{0, -10, 10, 10}, {}},
        {{90, 70, 50, 50}, {{90, 70, 10, 10}}},
        {{-5, -5, kW + 10, kH + 10}, {{0, 0, kW, kH}}},
        {{5, 5, 0, 0}, {{5, 5, 0, 0}}},
    };
    auto window = makeSizedWindow();
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        window->queuedRepaintRects().clear();
        window->wantRepaint(c.request.x, c.request.y, c.request.w, c.request.h);
        EXPECT_EQ(window->queuedRepaintRects(), c.queued);
    }
}

TEST_F(cWindowRepaint, OverlappingRequestsMergeAndTouchingOnesStayApart)
{
    struct cCase
    {
        const char* name;
        std::vector<sdRect> requests;
        std::vector<sdRect> queued;
    };
    const cCase cases[] = {
        {"overlap", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"touching side", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}}},
        {"touching corner", {{0, 0, 10, 10}, {10, 10, 5, 5}}, {{0, 0, 10, 10}, {10, 10, 5, 5}}},
        {"bridge", {{0, 0, 10, 10}, {30, 0, 10, 10}, {5, 2, 30, 5}}, {{0, 0, 40, 10}}},
        {"inside", {{0, 0, 50, 50}, {10, 10, 5, 5}}, {{0, 0, 50, 50}}},
        // One walk: the request grows over the first entry only after the walk passed it.
        {"passed entries stay", {{0, 0, 10, 10}, {5, 10, 10, 10}, {12, 5, 2, 10}}, {{0, 0, 10, 10}, {5, 5, 10, 15}}},
    };
    auto window = makeSizedWindow();
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        window->queuedRepaintRects().clear();
        for (const sdRect& r : c.requests)
            window->wantRepaint(r.x, r.y, r.w, r.h);
        EXPECT_EQ(window->queuedRepaintRects(), c.queued);
    }
}

TEST_F(cWindowRepaint, FlushMergesIntoAnnouncedPassesAndCapsTheirNumber)
{
    auto window = makeSizedWindow();
    window->openWindow(nullptr, &fHost);
    EXPECT_TRUE(fHost.invalidated.empty());

    // More passes than allowed: one pass, the bounding box.
    fStore->setFloat(fStore->nameToId("NumDrawingPasses"), 2.0f);
    window->wantRepaint(0, 0, 10, 10);
    window->wantRepaint(20, 0, 10, 10);
    window->wantRepaint(40, 30, 10, 10);
    window->flushQueuedDraw();
    EXPECT_TRUE(window->queuedRepaintRects().empty());
    EXPECT_EQ(window->drawingPasses(), (std::vector<sdRect>{{0, 0, 50, 40}}));
    EXPECT_EQ(fHost.invalidated, (std::vector<std::vector<int>>{{0, 0, 50, 40}}));

    // Against passes announced before: inside one is dropped, overlapping grows the first it meets, apart is added.
    fStore->setFloat(fStore->nameToId("NumDrawingPasses"), 20.0f);
    window->drawingPasses() = {{0, 0, 10, 10}, {20, 0, 10, 10}};
    fHost.invalidated.clear();
    window->wantRepaint(2, 2, 5, 5);
    window->wantRepaint(25, 5, 10, 10);
    window->wantRepaint(60, 60, 5, 5);
    window->flushQueuedDraw();
    const std::vector<sdRect> passes{{0, 0, 10, 10}, {20, 0, 15, 15}, {60, 60, 5, 5}};
    EXPECT_EQ(window->drawingPasses(), passes);
    EXPECT_EQ(fHost.invalidated, (std::vector<std::vector<int>>{{0, 0, 10, 10}, {20, 0, 15, 15}, {60, 60, 5, 5}}));

    // A full-area request grows the first pass over everything.
    window->drawingPasses() = {{0, 0, 10, 10}, {20, 0, 10, 10}, {40, 0, 10, 10}};
    fHost.invalidated.clear();
    window->wantRepaint(0, 0, kW, kH);
    window->flushQueuedDraw();
    EXPECT_EQ(window->drawingPasses().front(), (sdRect{0, 0, kW, kH}));
}

TEST_F(cWindowRepaint, AClosedWindowKeepsItsQueueUntilItOpens)
{
    save("app", "GUIBoot.lua", R"(
        opened = 0
        closed = 0
        function openWindow() opened = opened + 1 end
        function closeWindow() closed = closed + 1 end
    )");
    auto window = makeWindow();
    window->sizeChangeRealized(kW, kH);
    window->doInternalResizeIfNeeded(false, false);
    window->flushQueuedDraw();
    EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, kW, kH}}));
    EXPECT_TRUE(window->drawingPasses().empty());

    window->openWindow(nullptr, &fHost);
    EXPECT_EQ(number("GuiWindowIsOpen"), 1.0f);
    EXPECT_EQ(window->run("return opened"), "1");
    EXPECT_EQ(fHost.invalidated, (std::vector<std::vector<int>>{{0, 0, kW, kH}}));

    window->closeWindow();
    EXPECT_EQ(number("GuiWindowIsOpen"), 0.0f);
    EXPECT_EQ(window->run("return closed"), "1");
    EXPECT_EQ(window->backBuffer().GetWidth(), 0);
    // The window has no size until the next draw resizes it, so requests go nowhere.
    window->queuedRepaintRects().clear();
    window->wantRepaint(0, 0, 10, 10);
    EXPECT_TRUE(window->queuedRepaintRects().empty());
    fHost.invalidated.clear();
    window->flushQueuedDraw();
    EXPECT_TRUE(fHost.invalidated.empty());
}

TEST_F(cWindowRepaint, TheBackBufferFollowsTheRealisedSizeAndTheRetinaMode)
{
    auto window = makeSizedWindow();
    EXPECT_EQ(window->backBuffer().GetWidth(), kW);
    EXPECT_EQ(window->backBuffer().GetHeight(), kH);
    EXPECT_FALSE(window->isRetinaBuffer());
    EXPECT_EQ(number("DravelRetina"), 0.0f);

    // Nothing changed: the lists stay as they are.
    window->drawingPasses() = {{1, 1, 2, 2}};
    window->doInternalResizeIfNeeded(false, false);
    EXPECT_EQ(window->drawingPasses().size(), 1u);
    EXPECT_TRUE(window->queuedRepaintRects().empty());

    window->doInternalResizeIfNeeded(true, false);
    EXPECT_TRUE(window->isRetinaBuffer());
    EXPECT_EQ(number("DravelRetina"), 1.0f);
    EXPECT_EQ(window->backBuffer().GetWidth(), 2 * kW);
    EXPECT_EQ(window->backBuffer().GetHeight(), 2 * kH);
    EXPECT_EQ(window->backBuffer().GetDPIScaling(), 2.0f);
    EXPECT_TRUE(window->drawingPasses().empty());
    EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, kW, kH}}));

    window->sizeChangeRealized(50, 40);
    window->doInternalResizeIfNeeded(true, false);
    EXPECT_EQ(window->backBuffer().GetWidth(), 100);
    EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, 50, 40}}));

    // Forced: made again although nothing changed.
    window->queuedRepaintRects().clear();
    window->doInternalResizeIfNeeded(true, true);
    EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, 50, 40}}));
}

} // namespace
} // namespace DravelTest
