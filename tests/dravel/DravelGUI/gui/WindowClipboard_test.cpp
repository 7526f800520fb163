// The clipboard proc against a real X server.

#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace DravelTest {
namespace {

class cWindowClipboard : public cWindowTest
{};

TEST_F(cWindowClipboard, GetTextFromClipboardReturnsTheCopiedText)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    // The escaped bytes are one two-byte UTF-8 character, so the comparison fails if either the
    // copy into the clipboard or the way back through the proc and Lua treats the text as
    // single-byte characters.
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8("copied \xc3\xa4 text"));
    EXPECT_EQ(window->run("return cpp:proc('getTextFromClipboard')"), "copied \xc3\xa4 text");
    juce::SystemClipboard::copyTextToClipboard({});
    EXPECT_EQ(window->run("return cpp:proc('getTextFromClipboard')"), "");
}

} // namespace
} // namespace DravelTest
