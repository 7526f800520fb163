// The tool's log lines: control characters shown, everything else kept.

#include "helpertool/HelperToolLog.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HelperToolLog, ControlCharactersAreShownAndNothingElse)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string logged;
    } kCases[] = {
        {"plain", "Executable at path /a b is trusted", "Executable at path /a b is trusted"},
        {"line breaks", "a\nb\r\nc", "a\\nb\\r\\nc"},
        {"tab", "a\tb", "a\\tb"},
        {"other controls", std::string("\x01\x1b[31m\x1f\0", 8), "\\x01\\x1B[31m\\x1F\\x00"},
        {"a backslash stays", "a\\nb", "a\\nb"},
        {"blank and DEL stay", "a \x7f", "a \x7f"},
        // Bytes of multi-byte characters are above 0x7F, not below 0x20, whatever the signedness of char.
        {"UTF-8", "\xC3\xA9\xE2\x80\xA8", "\xC3\xA9\xE2\x80\xA8"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HelperTool::escapeControlCharacters(c.text), c.logged) << c.name;
    std::vector<std::pair<int, std::string>> lines;
    const HelperTool::tLogSink sink =
        HelperTool::escapingSink([&](int priority, const std::string& text) { lines.emplace_back(priority, text); });
    sink(4, "x\ny");
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{4, "x\\ny"}}));
}

} // namespace
