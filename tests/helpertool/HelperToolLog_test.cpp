// The tool's log lines: control and invisible characters shown, everything else kept.

#include "helpertool/HelperToolLog.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string utf8(uint32_t code)
{
    if (code < 0x80)
        return std::string(1, static_cast<char>(code));
    if (code < 0x800)
        return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    if (code < 0x10000)
        return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                static_cast<char>(0x80 | (code & 0x3F))};
    return {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
            static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
}

// A reader's way back from a log line to the text: every backslash starts an escape. A line that two texts
// could give would read back wrong for one of them.
std::string unescaped(const std::string& line)
{
    std::string text;
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] != '\\' || at + 1 == line.size()) {
            text += line[at];
            continue;
        }
        const char kind = line[++at];
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits > 0) {
            const uint32_t value = static_cast<uint32_t>(std::stoul(line.substr(at + 1, digits), nullptr, 16));
            text += kind == 'x' ? std::string(1, static_cast<char>(value)) : utf8(value);
            at += digits;
        } else {
            text += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
        }
    }
    return text;
}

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
        // A text's own backslash is doubled, so that it never reads as the start of an escape.
        {"a backslash is doubled", "a\\nb", "a\\\\nb"},
        {"a blank stays, DEL is shown", "a \x7f", "a \\x7F"},
        // Bytes of multi-byte characters are above 0x7F, not below 0x20, whatever the signedness of char; the
        // neighbours of the C1 block and U+2027 before the separators stay (U+202A after them is a bidi mark).
        {"UTF-8", "\xC3\xA9\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xC2\xA0\xE2\x80\xA7\\u202A\xF0\x9F\x8E\xB5"},
        // Next line (U+0085) and the CSI (U+009B) end a line or steer a terminal in some viewers.
        {"C1 controls",
         "\xC2\x80"
         "a\xC2\x85"
         "b\xC2\x9B[31m\xC2\x9F",
         "\\u0080a\\u0085b\\u009B[31m\\u009F"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        // A right-to-left override shows "/tmp/evil\u202Egnp.sh" as "/tmp/evilhs.png"; the other bidi and format
        // marks reorder or hide text the same way.
        {"right-to-left override", "/tmp/evil\xE2\x80\xAEgnp.sh", "/tmp/evil\\u202Egnp.sh"},
        {"the six characters of that override's escape", "/tmp/evil\\u202Egnp.sh", "/tmp/evil\\\\u202Egnp.sh"},
        {"bidi and format marks",
         "\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7"
         "\xE2\x81\xA8\xE2\x81\xA9\xEF\xBB\xBF",
         "\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\uFEFF"},
        // Their neighbours that a reader sees stay: U+202F (a narrow no-break space), U+2027, U+FEFC.
        {"neighbours of the marks", "\xE2\x80\xAF\xE2\x80\xA7\xEF\xBB\xBC", "\xE2\x80\xAF\xE2\x80\xA7\xEF\xBB\xBC"},
        {"a stray continuation byte",
         "a\x85"
         "b",
         "a\\x85b"},
        {"an overlong line feed", "\xC0\x8A", "\\xC0\\x8A"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a lead byte before ASCII",
         "\xC3"
         "A",
         "\\xC3A"},
        {"a sequence cut at the end", "a\xE2\x80", "a\\xE2\\x80"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(HelperTool::escapeControlCharacters(c.text), c.logged) << c.name;
        EXPECT_EQ(unescaped(c.logged), c.text) << c.name;
    }
}

// Every character a reader does not see is shown by its code point, whatever block it lies in: format characters
// (soft hyphen, zero widths, word joiners, invisible operators, interlinear annotation, musical beam marks, tags),
// variation selectors, private use and unassigned code points. Letters, marks, spaces and symbols around them stay.
TEST(HelperToolLog, InvisibleCharactersAreShownByTheirCodePoints)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> codes;
        bool shown;
    } kCases[] = {
        {"Arabic letter mark, soft hyphen, Mongolian vowel separator", {0x061C, 0x00AD, 0x180E}, true},
        {"zero widths and joiners", {0x200B, 0x200C, 0x200D}, true},
        {"word joiner and invisible operators", {0x2060, 0x2061, 0x2062, 0x2063, 0x2064}, true},
        {"deprecated format controls", {0x206A, 0x206B, 0x206C, 0x206D, 0x206E, 0x206F}, true},
        {"interlinear annotation", {0xFFF9, 0xFFFA, 0xFFFB}, true},
        {"musical beam and tags", {0x1D173, 0xE0001, 0xE0020, 0xE0041, 0xE007F}, true},
        {"variation selectors", {0xFE00, 0xFE0F, 0x180B, 0xE0100, 0xE01EF}, true},
        {"private use", {0xE000, 0xF8FF, 0xF0000, 0x10FFFD}, true},
        {"unassigned and noncharacters", {0x0378, 0x2065, 0xFEFE, 0xFFFF, 0x10FFFF}, true},
        {"letters, marks, spaces, symbols", {0x0041, 0x00E9, 0x0301, 0x00A0, 0x3000, 0x4E2D, 0x1F3B5, 0x10348}, false},
    };
    for (const auto& c : kCases)
        for (const uint32_t code : c.codes) {
            char expected[16];
            std::snprintf(expected, sizeof expected, code <= 0xFFFF ? "\\u%04X" : "\\U%08X", code);
            const std::string text = "a" + utf8(code) + "b";
            EXPECT_EQ(HelperTool::escapeControlCharacters(text), c.shown ? "a" + std::string(expected) + "b" : text)
                << c.name << " U+" << std::hex << code;
        }
    std::vector<std::pair<int, std::string>> lines;
    const HelperTool::tLogSink sink =
        HelperTool::escapingSink([&](int priority, const std::string& text) { lines.emplace_back(priority, text); });
    sink(4, "x\ny");
    // Wrapped again (the service wraps the sink it is given, which the tool made escaping), a line is still escaped
    // once.
    HelperTool::escapingSink(sink)(5, "\\u202E");
    EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{4, "x\\ny"}, {5, "\\\\u202E"}}));
}

} // namespace
