// The library's per-window state: one per window once the library is registered, found from the window a proc
// was called with, with its own handle counter.

#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"

namespace DravelTest {
namespace {

using cGUIProcsStateTest = cGUIProcsTest;

TEST_F(cGUIProcsStateTest, EveryWindowHasItsOwnStateAndHandles)
{
    auto first = makeWindow();
    auto second = makeWindow();
    cGUIProcsState& firstState = cGUIProcsState::of(*first);
    EXPECT_EQ(&firstState.window(), first.get());
    EXPECT_NE(&firstState, &cGUIProcsState::of(*second));
    EXPECT_EQ(firstState.nextHandle(), 1);
    EXPECT_EQ(firstState.nextHandle(), 2);
    EXPECT_EQ(cGUIProcsState::of(*second).nextHandle(), 1);
}

TEST_F(cGUIProcsStateTest, AWindowMadeWithoutTheLibraryHasNone)
{
    setWindowProcStateFactory({});
    auto window = makeWindow();
    try {
        cGUIProcsState::of(*window);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "the window has no GUI proc state: registerDravelGUIProcs was not called");
    }
}

} // namespace
} // namespace DravelTest
