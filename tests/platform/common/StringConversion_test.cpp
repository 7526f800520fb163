/*
 * Pins down the exact results of the string conversions: number parsing and formatting, UTF-8
 * checks and decoding, hashing, splitting, replacing and comparing. Many tests run a table of
 * inputs and expected outputs through one function, with edge cases such as empty text, embedded
 * NULs and cut-off sequences. Number parsing is also compared with strtol and strtod through
 * expectSameAsLibc, on the fixed texts of numberCells, on random ones, and under other rounding
 * modes and a comma locale. Expected wide strings hold characters above U+FFFF in one element, so
 * they need a 32-bit wchar_t.
 */
#include "platform/common/StringConversion.h"

#include <bit>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace {

struct ValidUtf8Case
{
    std::string input;
    // Bytes to read, passed apart from the input: it may cut a sequence in two, or be zero or
    // negative, which gives an empty result.
    int n;
    std::string expected;
};

TEST(StringConversion, MakeValidUTF8KeepsWellFormedAndEscapesTheRest)
{
    // Well-formed sequences of two and three bytes pass through, while a four-byte one such as F0
    // 9F 98 80 is escaped byte by byte. A percent sign already in the text is not escaped. Some
    // literals are split before a letter such as A, because a hex escape takes in every hex digit
    // that follows it.
    const std::vector<ValidUtf8Case> cases = {
        {"\xC3\xA9", 2, "\xC3\xA9"},
        {"\xE2\x82\xAC", 3, "\xE2\x82\xAC"},
        {"\xE9", 1, "%e9"},
        {"\xF0\x9F\x98\x80", 4, "%f0%9f%98%80"},
        {"\xE2\x82"
         "A",
         3, "%e2%82A"},
        {"\xE2\x82\xAC", 2, "%e2%82"},      // the count ends inside the sequence
        {"\x80\xBF", 2, "%80%bf"},          // continuation bytes without a lead
        {"\xC3\xC3\xA9", 3, "%c3\xC3\xA9"}, // the byte that broke a sequence starts the next one
        {"\xF0\x9F"
         "A",
         3, "%f0%9fA"},
        {"\xFF\x80\x80\x80", 4, "%ff%80%80%80"}, // leads announcing 5 or more continuation bytes
        {"\xF8\x88\x80\x80\x80", 5, "%f8%88%80%80%80"},
        {"\xC0\x80\xED\xA0\x80", 5, "\xC0\x80\xED\xA0\x80"}, // only the structure is tested
        {"100% ok", 7, "100% ok"},
        {std::string("ab\0cd", 5), 5, "ab"},
        {std::string("\xC3\0\xA9", 3), 3, "%c3"},
        {"abc", 0, ""},
        {"abc", -5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeValidUTF8(c.input.c_str(), c.n), c.expected)
            << "input of " << c.input.size() << " bytes, n " << c.n;
}

TEST(StringConversion, MakeValidUTF8HandlesLongInput)
{
    std::string input;
    // Each round adds 1 + 2 + 4 = 7 bytes of input and 1 + 2 + 12 = 15 bytes of output, so 140000
    // bytes grow to 300000 and a result buffer sized from the input would be too small.
    for (int i = 0; i < 20000; ++i)
        input += "a\xC3\xA9\xF0\x9F\x98\x80";
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += "a\xC3\xA9%f0%9f%98%80";
    EXPECT_EQ(makeValidUTF8(input.c_str(), static_cast<int>(input.size())), expected);
    // A count far beyond the text stops at its terminating NUL.
    EXPECT_EQ(makeValidUTF8("x\xC3", INT_MAX), "x%c3");
}

TEST(StringConversion, CalculateHashSwitchesFormAtSixteenCharacters)
{
    EXPECT_EQ(CalculateHash(L""), 0u);
    // The hash starts at 0 and is multiplied by 37 before each character is added: 97 * 37 + 98 =
    // 3687.
    EXPECT_EQ(CalculateHash(L"ab"), 97u * 37u + 98u);

    const std::wstring fifteen = L"abcdefghijklmno";
    uint32_t h = 0;
    for (wchar_t c : fifteen)
        h = h * 37u + static_cast<uint32_t>(c);
    EXPECT_EQ(CalculateHash(fifteen), h);

    // Sixteen characters: step 2, so the odd positions do not count.
    const std::wstring sixteen = L"aXbXcXdXeXfXgXhX";
    h = 0;
    // The long form multiplies by 39 instead of 37, and only the eight characters at the even
    // positions 0 to 14 enter the sum.
    for (wchar_t c : std::wstring(L"abcdefgh"))
        h = h * 39u + static_cast<uint32_t>(c);
    EXPECT_EQ(CalculateHash(sixteen), h);
    EXPECT_EQ(CalculateHash(L"aYbYcYdYeYfYgYhY"), h);
    // The Z sits at position 15 on the left, which is skipped, but at position 14 on the right,
    // where it replaces the h that counts.
    EXPECT_NE(CalculateHash(L"aXbXcXdXeXfXgXhZ"), CalculateHash(L"aXbXcXdXeXfXgXZX"));

    // Seventeen characters: step 2 reaches position 16 as well; the arithmetic wraps.
    const std::wstring seventeen = std::wstring(16, L'\x10FFFF') + L"z";
    h = 0;
    for (size_t i = 0; i < seventeen.size(); i += 2)
        h = h * 39u + static_cast<uint32_t>(seventeen[i]);
    EXPECT_EQ(CalculateHash(seventeen), h);
}

TEST(StringConversion, IntToHexString)
{
    // The value is taken as 32 unsigned bits and its lowest digits are kept: 255 gives f with one
    // digit and 00ff with four. Digits past the eighth are zeros, not copies of the sign, so -1
    // with nine digits gives 0ffffffff.
    const struct
    {
        int value;
        int digits;
        const char* expected;
    } cases[] = {
        {255, 4, "00ff"},     {255, 1, "f"},
        {-1, 2, "ff"},        {0x12345678, 8, "12345678"},
        {-1, 8, "ffffffff"},  {INT_MIN, 8, "80000000"},
        {0xABC, 0, ""},       {0xAB, 10, "00000000ab"},
        {-1, 9, "0ffffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertIntToHexString(c.value, c.digits), c.expected) << c.value << " with " << c.digits;
    // A negative count throws, unlike a count of 0, which gives empty text.
    EXPECT_THROW(ConvertIntToHexString(1, -1), std::length_error);
}

TEST(StringConversion, NumbersToText)
{
    EXPECT_EQ(ConvertIntToDecimalString(-12), "-12");
    EXPECT_EQ(ConvertIntToDecimalString(INT_MIN), "-2147483648");
    EXPECT_EQ(ConvertDoubleToString(1.5), "1.500000");
    // Rounding to six decimals leaves zero, but the sign stays.
    EXPECT_EQ(ConvertDoubleToString(-0.0000004), "-0.000000");
    // Each part becomes a single character by adding '0' to it, so a part of 10 gives ':' and not
    // two digits.
    EXPECT_EQ(ConvertVersionToString(0x010203), "1.2.3");
    EXPECT_EQ(ConvertVersionToString(0), "0.0.0");
    EXPECT_EQ(ConvertVersionToString(0x0A0B0C), ":.;.<");                      // parts above 9 run past '9'
    // 0xD0 plus '0' (0x30) is 0x100, whose low byte is NUL. The length 5 is given because the
    // literal would otherwise end at that first NUL.
    EXPECT_EQ(ConvertVersionToString(0x7FD00000), std::string("\x00.0.0", 5)); // each part wraps as one byte
}

TEST(StringConversion, DecimalStringToInt)
{
    const struct
    {
        std::string text;
        // True only if the whole text was used: a leading blank is accepted, a trailing blank or
        // an embedded NUL is not.
        bool ok;
        int value;
    } cases[] = {
        {" 42", true, 42},
        {"-7", true, -7},
        {"+5", true, 5},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"42x", false, 42},
        {"42 ", false, 42},
        {"", false, 0},
        {"x", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {std::string("4\0", 2), false, 4},
    };
    for (const auto& c : cases) {
        // No case expects -99, so the check of out proves that it is written on failure too: 42x
        // reports false yet stores the 42 read so far, and text without digits stores 0.
        int out = -99;
        EXPECT_EQ(ConvertDecimalStringToInt(c.text, out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
    // Out of the range of int: reported as failure rather than as a wrapped value.
    for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
        int out = 0;
        EXPECT_FALSE(ConvertDecimalStringToInt(text, out)) << text;
    }
}

TEST(StringConversion, StringToDouble)
{
    const struct
    {
        std::string text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5}, {" -2e3", true, -2000.0}, {"1.5x", false, 1.5},
        {"", false, 0.0},   {".", false, 0.0},        {"3 ", false, 3.0},
    };
    for (const auto& c : cases) {
        double out = -99.0;
        EXPECT_EQ(ConvertStringToDouble(c.text, out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

// The plain-number shortcuts must accept, reject and write exactly what strtol and strtod do, bit for bit.
struct cLibcNumber
{
    bool ok;
    // For an int the value itself, for a double its 64-bit pattern, which tells -0.0 from 0.0 and
    // lets a NaN match itself, as == on doubles would not.
    long long bits;
    // The errno left by strtol; libcDouble stores 0 here and expectSameAsLibc does not compare it
    // for doubles.
    int error;
};

cLibcNumber libcInt(const std::string& text)
{
    char* end = nullptr;
    // strtol does not clear errno on success, so an old ERANGE would be taken for a failure of
    // this call.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The two tests of end reject text without digits and text with something left over; the
    // second measures against size(), so a NUL inside the text fails as well. The int limits are
    // tested separately because a 64-bit long holds 2147483648 without any ERANGE.
    const bool ok = end != text.c_str() && end == text.c_str() + text.size() && errno != ERANGE && value >= INT_MIN &&
                    value <= INT_MAX;
    // The value is narrowed even when ok is false: with a 64-bit long, 2147483648 is stored as
    // INT_MIN, and the tested conversion must store the same.
    return {ok, static_cast<int>(value), errno};
}

cLibcNumber libcDouble(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // A range error is no failure here: 1e400 is read to its end, so ok is true and the value is
    // infinity.
    return {end != text.c_str() && end == text.c_str() + text.size(), std::bit_cast<long long>(value), 0};
}

void expectSameAsLibc(const std::string& text)
{
    const cLibcNumber wantInt = libcInt(text);
    int gotInt = -99;
    // libcInt leaves no EDOM behind, so the later comparison shows that the conversion sets errno
    // itself, to 0 when it succeeds.
    errno = EDOM;
    EXPECT_EQ(ConvertDecimalStringToInt(text, gotInt), wantInt.ok) << '"' << text << '"';
    EXPECT_EQ(gotInt, wantInt.bits) << '"' << text << '"';
    EXPECT_EQ(errno, wantInt.error) << '"' << text << '"';
    const cLibcNumber wantDouble = libcDouble(text);
    double gotDouble = -99.0;
    EXPECT_EQ(ConvertStringToDouble(text, gotDouble), wantDouble.ok) << '"' << text << '"';
    EXPECT_EQ(std::bit_cast<long long>(gotDouble), wantDouble.bits) << '"' << text << '"' << " gave " << gotDouble;
}

const std::vector<std::string>& numberCells()
{
    // Built once, on the first call, so the returned reference stays good for the later loops.
    static const std::vector<std::string> cells = [] {
        // Integers to the ends of int and beyond; short decimals; odd forms strtod reads or rejects itself.
        std::vector<std::string> made = {"0",          "-0",         "+0",          "7",          "-7",
                                         "+7",         "007",        "123456789",   "-123456789", "999999999",
                                         "1234567890", "2147483647", "-2147483648", "2147483648", "-2147483649"};
        made.insert(made.end(), {"0.5", "-0.5",  "+.5",   ".5",   "5.",  "-5.", ".",     "-.",  "+",       "-",
                                 "",    "1.2.3", "0.005", "-1.5", "0.1", "0.3", "2.675", "1,5", "\u066B5", "\u0663"});
        made.insert(made.end(), {"1e3",  "1E-3",  "-2e+3",     "1e",       "1e+",
                                 " 1",   "\t-1",  "\n2.5",     "1 ",       "1\t",
                                 "1x",   "x1",    "0x10",      "0X1p3",    "-0x1.8p1",
                                 "inf",  "-INF",  "+infinity", "nan",      "NaN(123)",
                                 "nanx", "1e400", "-1e-400",   "4.9e-324", "1.7976931348623157e308"});
        // Around 2^53 and the 19-digit limit, 17 significant digits as "%.17g" writes them, long zero runs.
        made.insert(made.end(),
                    {"9007199254740992", "9007199254740993", "9007199254740992.5", "9007199254740993.0",
                     "900719925474099.3", "123456789012345678", "1234567890123456789", "99999999999999999999",
                     "0.29999999999999999", "-0.004999999888241291", "1.0000000000000002",
                     "0.1000000000000000055511151231257827", "0.000000000000000000001", "0.0000000000000000000001",
                     "0.00000000000000000000001", "000000000000000001.5", "0.0040000001899898052",
                     "-0000000000000000000000.5", "00000000000000000000001234567890123456789"});
        // The explicit length keeps the NUL in the text. strtol and strtod stop in front of it, so
        // a failure is expected although the number itself is read.
        made.emplace_back("4\0", 2);
        made.emplace_back("1.5\0", 4);
        return made;
    }();
    return cells;
}

TEST(StringConversion, PlainNumbersReadAsStrtolAndStrtodReadThem)
{
    // From 2^53 on, doubles are two apart: 9007199254740993 lies halfway between its neighbours
    // and rounds to the even one, 9007199254740992, so the tie must be broken just as strtod
    // breaks it.
    for (const std::string& text : numberCells())
        expectSameAsLibc(text);
    // Random short numbers: wrong rounding (a multiplied reciprocal, a lost last digit) shows in the low bits.
    std::mt19937 random(20261216);
    const char alphabet[] = "0123456789.-+e";
    // The seed is fixed and the generator's output is used directly, so each run tests the same
    // 20000 texts and a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            const auto pick = random() % 100;
            // Picks 0 to 87 give digits and 88 to 94 a point; 95 to 99 choose among the last four
            // entries by pick % 4, so 95 gives 'e' (entry 13) and 96 another point (entry 10).
            // With so many digits, a good share of the texts are valid numbers.
            text += pick < 88 ? alphabet[pick % 10] : pick < 95 ? '.' : alphabet[10 + pick % 4];
        }
        expectSameAsLibc(text);
    }
}

TEST(StringConversion, PlainNumbersFollowTheRoundingModeAndTheLocaleRadix)
{
    // 0.1 has no exact double, so its last bit depends on the mode. The expected value comes from
    // strtod under the same mode and moves with it.
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const char* text : {"0.1", "-0.1", "2.675", "-2.675", "0.3", "-900719925474099.3", "0.29999999999999999",
                                 "-0.004999999888241291"})
            expectSameAsLibc(text);
        // Back to the default mode, which the locale part below and later code on this thread
        // would otherwise not get.
        std::fesetround(FE_TONEAREST);
    }
    // Copied into a std::string because the next setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The test stops here on a machine without this locale. With the comma as radix, 1,5 is read
    // whole, while 1.5 stops after the 1 and is rejected with the value 1.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    for (const char* text : {"1.5", "1,5", ".5", "5.", "-0.25", "42"})
        expectSameAsLibc(text);
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(StringConversion, SplitString)
{
    // Two delimiters give three parts, empty ones included, and empty text gives one empty part. A
    // delimiter matches as a whole, so a::b:c splits once, and an empty delimiter leaves the text
    // in one piece.
    const struct
    {
        std::string text;
        std::string delimiter;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,b,", ",", {"a", "b", ""}},  {"", ",", {""}},          {",a,,b", ",", {"", "a", "", "b"}},
        {"a::b:c", "::", {"a", "b:c"}}, {"abc", "abc", {"", ""}}, {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        splitString(out, c.text, c.delimiter);
        EXPECT_EQ(out, c.parts) << '"' << c.text << "\" by \"" << c.delimiter << '"';
    }
    // Parts are appended to what the vector already holds, so a caller that reuses a vector has to
    // clear it first.
    std::vector<std::string> out = {"kept"};
    splitString(out, "x;y", ";");
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(StringConversion, FindAndReplaceNeverRescansInsertedText)
{
    // Matches are taken from left to right without overlap: aaaa with aa replaced by b gives bb.
    // The search goes on behind the inserted text; otherwise replacing a by aa would never end. An
    // empty search text changes nothing.
    const struct
    {
        std::string text, from, to, expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"xx", "x", "yx", "yxyx"}, {"abcabc", "bc", "", "aa"},
        {"aaaa", "aa", "b", "bb"},    {"abc", "", "z", "abc"},   {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        findandreplace(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text << ": " << c.from << " -> " << c.to;
    }
}

TEST(StringConversion, EscapeAndQuote)
{
    // The blank and the plus sign are escaped, while a percent sign, & and = pass unchanged.
    EXPECT_EQ(EscapeURL("a b+c"), "a%20b%2Bc");
    EXPECT_EQ(EscapeURL("100%&x=1"), "100%&x=1");
    EXPECT_EQ(quoteAndEscape("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoteAndEscape(""), "\"\"");
    // The backslash and the quote each get a backslash of their own, so with the outer quotes two
    // characters become 1 + 2 + 2 + 1 = 6.
    EXPECT_EQ(quoteAndEscape("\\\""), "\"\\\\\\\"\"");
}

TEST(StringConversion, TrimWhitespaceRemovesBlanksOnly)
{
    // Only the space character is trimmed. A tab or newline stays and also ends the trimming on
    // its side.
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"   ", ""}, {"\tx ", "\tx"}, {"  a b  ", "a b"}, {"", ""}, {"x", "x"}, {" \n", "\n"},
    };
    for (const auto& c : cases) {
        // The trim works in place, so it needs a writable copy. The std::string does not learn of
        // its new length, hence the comparison up to the NUL.
        std::string buffer = c.text;
        str_trim_whitespace(buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.expected) << '"' << c.text << '"';
    }
}

TEST(StringConversion, CaseFoldingAndComparison)
{
    // [ and @ are the ASCII neighbours of Z and A, so they catch a folding range that is one too
    // wide.
    EXPECT_EQ(sToLower("AbC\xC3\x89Z[@"), "abc\xC3\x89z[@");
    EXPECT_TRUE(strless("abc", "abd"));
    EXPECT_FALSE(strless("abc", "abc"));
    EXPECT_FALSE(strless("b", "B"));

    EXPECT_EQ(CompareByteStringsNoCase("ABC", "abc"), 0);
    EXPECT_EQ(CompareByteStringsNoCase("abc", "abd"), -1);
    // The result is the difference of the first two folded bytes that differ, with the end of the
    // text counted as 0: 'c' - 0 = 99. It is therefore not limited to -1, 0 and 1.
    EXPECT_EQ(CompareByteStringsNoCase("abc", "ab"), 'c');
    EXPECT_EQ(CompareByteStringsNoCase("[", "A"), '[' - 'a');     // only A-Z fold
    EXPECT_EQ(CompareByteStringsNoCase("\x80", "a"), -128 - 'a'); // bytes are signed chars
    // The comparison ends at the NUL in both strings, so the b and the c behind it do not count.
    EXPECT_EQ(CompareByteStringsNoCase(std::string("a\0b", 3), std::string("A\0c", 3)), 0);
    EXPECT_EQ(CompareByteStringsNoCase(std::string(""), std::string("")), 0);

    EXPECT_EQ(CompareWideStringsNoCase(L"ABC", L"abc"), 0);
    EXPECT_EQ(CompareWideStringsNoCase(L"abc", L"abd"), -1);
    EXPECT_EQ(CompareWideStringsNoCase(std::wstring(L"Zx"), std::wstring(L"zX")), 0);
    EXPECT_EQ(CompareWideStringsNoCase(L"a", L""), 'a');
    EXPECT_GT(CompareWideStringsNoCase(L"\x10FFFF", L"A"), 0);
}

TEST(StringConversion, GetHashIsMd5OfTheBytes)
{
    // These are the well-known MD5 digests of the empty text and of abc, written as 32 lower-case
    // hex digits.
    EXPECT_EQ(getHash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(getHash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // If hashing stopped at the NUL, both sides would be the digest of a single a.
    EXPECT_NE(getHash(std::string("a\0b", 3)), getHash("a"));
}

TEST(StringConversion, ByteAndUnitConversions)
{
    // Each byte becomes one wide character with its sign extended, without UTF-8 decoding: 0xC3 is
    // 195 - 256 = -61 and 0xA9 is 169 - 256 = -87.
    const std::wstring wide = ConvertToWideString(std::string("A\xC3\xA9"));
    EXPECT_EQ(wide, (std::wstring{L'A', static_cast<wchar_t>(-61), static_cast<wchar_t>(-87)}));

    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Narrowing keeps the low byte and so undoes the sign extension for all 256 values, NUL
    // included.
    EXPECT_EQ(ConvertToByteString(ConvertToWideString(all)), all);
    EXPECT_EQ(ConvertToByteString(std::wstring(L"\x1234\x41")), "\x34\x41");

    // The array ends at its first 0, so 0x43 is not reached. As bytes, 0x1F600 becomes 0x00 and
    // 0x142 becomes 0x42, the letter B, so the NUL in that result is a converted character and not
    // the end.
    const unsigned int units[] = {0x41, 0x1F600, 0x142, 0, 0x43};
    EXPECT_EQ(ConvertToWideString(units), (std::wstring{L'A', L'\x1F600', L'\x142'}));
    EXPECT_EQ(ConvertToByteString(units), std::string("A\0B", 3));
    const unsigned int empty[] = {0};
    EXPECT_EQ(ConvertToWideString(empty), L"");
}

TEST(StringConversion, ConvertToIntStringCutsAtTheBufferSize)
{
    constexpr unsigned int kSentinel = 0xDEADBEEF;
    const std::wstring longPath(600, L'p');
    std::vector<unsigned int> buffer(700, kSentinel);
    // The count leaves out the terminator: entries 0 to 510 get text and entry 511 the 0, so a
    // caller has to provide 512 entries.
    ConvertToIntString(longPath, 511, buffer.data());
    EXPECT_EQ(buffer[510], static_cast<unsigned int>(L'p'));
    EXPECT_EQ(buffer[511], 0u);
    EXPECT_EQ(buffer[512], kSentinel);

    std::fill(buffer.begin(), buffer.end(), kSentinel);
    ConvertToIntString(L"ab\x1F600", 511, buffer.data());
    EXPECT_EQ(std::vector<unsigned int>(buffer.begin(), buffer.begin() + 5),
              (std::vector<unsigned int>{L'a', L'b', 0x1F600, 0, kSentinel}));

    std::fill(buffer.begin(), buffer.end(), kSentinel);
    // Even a negative count writes the terminator, so the buffer needs at least one entry.
    ConvertToIntString(L"ab", -3, buffer.data());
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_EQ(buffer[1], kSentinel);
}

TEST(StringConversion, Utf8AndWideThroughJuce)
{
    const std::wstring wide = L"a\u00E9\u20AC\U0001F600";
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(ConvertToUTF8(wide), utf8);
    EXPECT_EQ(ConvertToWideStringFromUTF8(utf8.c_str()), wide);
    // Four characters in 1 + 2 + 3 + 4 = 10 bytes. For ill-formed text this count can differ from
    // the converted length: E2 82 counts as 1 below, but converts to two replacement characters.
    EXPECT_EQ(getUTF8Length(utf8.c_str()), 4);
    EXPECT_EQ(getUTF8Length(""), 0);
    EXPECT_EQ(ConvertToUTF8(L""), "");
    EXPECT_EQ(ConvertToWideStringFromUTF8(""), L"");
    EXPECT_EQ(fromJuceS(juce::String::fromUTF8(utf8.c_str())), utf8);
    // Broken input must not read past the terminating NUL.
    EXPECT_EQ(getUTF8Length("\xE2\x82"), 1);
}

// Ill-formed UTF-8 reaches the conversion from files and scripts: each byte that starts no well-formed sequence
// becomes U+FFFD, and nothing is written outside the result.
TEST(StringConversion, IllFormedUtf8BecomesReplacementCharacters)
{
    // There is one replacement per byte, not per broken sequence: E2 82 gives two and the encoded
    // surrogate three. Decoding resumes at the next byte, so the x behind E2 82 survives.
    const struct
    {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"N\xB1\xAD\xBA\xBB\xB6\xAE", L"N\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"a\xFF"
         "b",
         L"a\xFFFD"
         L"b"},
        {"\xE2\x82", L"\xFFFD\xFFFD"},
        {"\xE2\x82"
         "x",
         L"\xFFFD\xFFFDx"},
        {"\xC0\xAF", L"\xFFFD\xFFFD"},                     // overlong "/"
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"\xC3\xA9\xC3", L"\u00E9\xFFFD"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xEF\xBF\xBD", L"\xFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertToWideStringFromUTF8(c.utf8), c.wide) << testing::PrintToString(std::string(c.utf8));
    EXPECT_EQ(ConvertToWideStringFromUTF8(nullptr), L"");
}

TEST(StringConversion, NormalizeUTF8ComposesToNfc)
{
    // The ligature U+FB01 stays one character, where NFKC would turn it into f and i.
    const struct
    {
        std::string text;
        std::string expected;
    } cases[] = {
        {"e\xCC\x81", "\xC3\xA9"},                    // e + combining acute
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"}, // Hangul jamo compose
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xEF\xAC\x81", "\xEF\xAC\x81"}, // compatibility forms stay
        {"", ""},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"}, // ill-formed bytes become U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeUTF8(c.text), c.expected);
}

// One call of ConvertUTF8toUTF32 and its outcome: consumed counts the source bytes passed, and
// output holds the code points written before the stop.
struct Utf32Case
{
    std::string input;
    int flags;
    size_t capacity;
    eConversionResult result;
    size_t consumed;
    std::vector<uint64_t> output;
};

TEST(StringConversion, ConvertUTF8toUTF32)
{
    // A failed conversion stops in front of the sequence at fault and keeps what came before it.
    // The bytes left are checked first, then legality, then room: a lone FF counts as exhausted,
    // but FF with five bytes behind it is illegal even when the target is full. An encoded
    // surrogate is rejected with flags 0 and with flags 1.
    const std::vector<Utf32Case> cases = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, 8, kConversionOK, 10, {0x61, 0xE9, 0x20AC, 0x1F600}},
        {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF", 0, 8, kConversionOK, 7, {0x10FFFF, 0xFFFF}},
        {"", 0, 0, kConversionOK, 0, {}},
        {"a\xC3", 0, 8, kSourceExhausted, 1, {0x61}},
        {"a\xF0\x9F\x98", 0, 8, kSourceExhausted, 1, {0x61}},
        {"\xFF", 0, 8, kSourceExhausted, 0, {}}, // a lead announcing more bytes than are left
        {"abc", 0, 2, kTargetExhausted, 2, {0x61, 0x62}},
        {"a\xF0\x9F\x98\x80", 0, 1, kTargetExhausted, 1, {0x61}},
        {"a\x80"
         "b",
         0,
         8,
         kSourceIllegal,
         1,
         {0x61}},
        {"\xC0\x80", 0, 8, kSourceIllegal, 0, {}},
        {"\xC1\xBF", 0, 8, kSourceIllegal, 0, {}},
        {"\xE0\x9F\xBF", 0, 8, kSourceIllegal, 0, {}},
        {"x\xED\xA0\x80", 0, 8, kSourceIllegal, 1, {0x78}},
        {"x\xED\xA0\x80", 1, 8, kSourceIllegal, 1, {0x78}},
        {"\xED\x41\x80", 0, 8, kSourceIllegal, 0, {}},
        {"\xF0\x8F\xBF\xBF", 0, 8, kSourceIllegal, 0, {}},
        {"\xF4\x90\x80\x80", 0, 8, kSourceIllegal, 0, {}},
        {"\xF5\x80\x80\x80", 0, 8, kSourceIllegal, 0, {}},
        {"\xF8\x88\x80\x80\x80", 0, 8, kSourceIllegal, 0, {}},
        {"\xE2\x41\xAC", 0, 8, kSourceIllegal, 0, {}},
        {"\xC3\xA9\xFF\x80\x80\x80\x80\x80", 0, 1, kSourceIllegal, 2, {0xE9}}, // illegal wins over a full target
    };
    for (const auto& c : cases) {
        constexpr uint64_t kSentinel = 0xAAAAAAAAAAAAAAAAull;
        std::vector<uint64_t> target(c.capacity + 1, kSentinel);
        const auto* begin = reinterpret_cast<const unsigned char*>(c.input.data());
        const unsigned char* source = begin;
        uint64_t* out = target.data();
        // The call advances source and out, so their distances from the start give the bytes read
        // and the code points written.
        const eConversionResult result =
            ConvertUTF8toUTF32(source, begin + c.input.size(), out, target.data() + c.capacity, c.flags);
        const std::string label = "input of " + std::to_string(c.input.size()) + " bytes: " + c.input;
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(static_cast<size_t>(source - begin), c.consumed) << label;
        ASSERT_EQ(static_cast<size_t>(out - target.data()), c.output.size()) << label;
        EXPECT_EQ(std::vector<uint64_t>(target.begin(), target.begin() + c.output.size()), c.output) << label;
        // This entry lies just behind the room offered to the call and must stay untouched, even
        // when the capacity is 0.
        EXPECT_EQ(target[c.capacity], kSentinel) << label;
    }
}

TEST(StringConversion, IsLegalUTF8)
{
    // Pairs of cases sit on both sides of the second-byte limits: E0 needs at least A0 (below is
    // overlong), ED at most 9F (above are surrogates), F0 at least 90 and F4 at most 8F, which
    // ends at U+10FFFF.
    const struct
    {
        std::string sequence;
        bool legal;
    } cases[] = {
        {"A", true},
        {"\x80", false},
        {"\xC1\xBF", false},
        {"\xC2\x80", true},
        {"\xC3\xA9", true},
        {"\xC3\xC0", false},
        {"\xE0\xA0\x80", true},
        {"\xE0\x9F\xBF", false},
        {"\xED\x9F\xBF", true},
        {"\xED\xA0\x80", false},
        {"\xED\x41\x80", false},
        {"\xE2\x82\x41", false},
        {"\xF0\x90\x80\x80", true},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF4\x90\x80\x80", false},
        {"\xF4\x41\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            isLegalUTF8(reinterpret_cast<const unsigned char*>(c.sequence.data()), static_cast<int>(c.sequence.size())),
            c.legal)
            << c.sequence;
    // Length 0 is not legal, although the byte pointed to would be legal by itself.
    EXPECT_FALSE(isLegalUTF8(reinterpret_cast<const unsigned char*>("A"), 0));
}

} // namespace
