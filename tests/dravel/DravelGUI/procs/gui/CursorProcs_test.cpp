// "lockCursor" and "unlockCursor" against a real X server: the cursor goes back to where it was locked, or to a
// point of the window, and script numbers of any size never reach the pointer unconverted.

#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/JuceAsApplication.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <cmath>
#include <limits>

#include <juce_gui_basics/juce_gui_basics.h>

namespace DravelTest {
namespace {

// The window's point (x, y) is at (x + 50, y + 60) on the screen.
class cOffsetHostGUI : public cRecordingHostGUI
{
public:
    std::pair<float, float> getScreenPosFromLocalPos(float x, float y) override { return {x + 50, y + 60}; }
};

class cCursorProcsTest : public cGUIProcsTest
{
protected:
    cCursorProcsTest() { fWindow->openWindow(nullptr, &fHost); }
    ~cCursorProcsTest() override { mouse().enableUnboundedMouseMovement(false, false); }

    static juce::MouseInputSource mouse() { return juce::Desktop::getInstance().getMainMouseSource(); }
    static juce::Point<float> at() { return mouse().getScreenPosition(); }
    static void moveTo(float x, float y) { mouse().setScreenPosition({x, y}); }

    cOffsetHostGUI fHost;
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cCursorProcsTest, UnlockingWithoutALockLeavesTheCursor)
{
    moveTo(30, 40);
    call(*fWindow, "unlockCursor");
    EXPECT_EQ(at(), juce::Point<float>(30, 40));
    EXPECT_FALSE(mouse().isUnboundedMouseMovementEnabled());
}

TEST_F(cCursorProcsTest, TheCursorGoesBackToWhereItWasLocked)
{
    moveTo(100, 120);
    call(*fWindow, "lockCursor");
    moveTo(300, 310);
    call(*fWindow, "unlockCursor");
    EXPECT_FALSE(mouse().isUnboundedMouseMovementEnabled());
    EXPECT_EQ(at(), juce::Point<float>(100, 120));
}

TEST_F(cCursorProcsTest, OrToAPointOfTheWindow)
{
    const struct
    {
        double x, y;
        juce::Point<float> screen;
    } cases[] = {
        {10, 20, {60, 80}},
        {10.9, -0.9, {60, 60}},
        {std::nan(""), 5, {50, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        call(*fWindow, "lockCursor");
        call(*fWindow, "unlockCursor", {c.x, c.y});
        EXPECT_FALSE(mouse().isUnboundedMouseMovementEnabled());
        EXPECT_EQ(at(), c.screen);
    }
    // Far outside every screen: the pointer stays on one.
    call(*fWindow, "unlockCursor", {1e300, -std::numeric_limits<double>::infinity()});
    EXPECT_TRUE(juce::Desktop::getInstance().getDisplays().getTotalBounds(true).toFloat().expanded(1).contains(at()));
    EXPECT_EQ(failure(*fWindow, "unlockCursor", {1, "2"}),
              "Type mismatch: 'number' was expected but 'string' was found.");
}

} // namespace
} // namespace DravelTest
