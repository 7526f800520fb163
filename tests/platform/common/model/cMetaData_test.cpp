/*
 * Checks how a spec text such as { 0.5, 0, 0, 1, 0.5, "@format,%f" } becomes a cMetaData record
 * and how the record turns a normalised value into display text. The leading numbers are default,
 * scale type, minimum, maximum, middle and the two fMakro values; quoted items after them carry
 * the smoothing, format, default text, display scale and options. The metaSpec builders write this
 * form, and their output must parse back to the same texts. Numbers have to read and print with a
 * decimal point whatever the locale, since the comma separates fields.
 */
#include "platform/common/model/cMetaData.h"

#include "platform/common/model/MetaParams.h"
#include "tests/support/LocaleScope.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Model;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A record whose scale settings differ from every default, so that fields a parse must keep are visible.
cMetaData primedRecord()
{
    cMetaData m;
    m.fScale.fMin = 5.0f;
    m.fScale.fMax = 7.0f;
    m.fScale.fMid = 6.0f;
    m.fScale.fMakroStart = 0.1f;
    m.fScale.fMakroEnd = 0.2f;
    m.fFormat = std::make_shared<const std::string>("old");
    m.fDefaultText = std::make_shared<const std::string>("old");
    m.fScale.fOptions = std::make_shared<const tScaleOptions>(tScaleOptions{{"old", 1.0f}});
    return m;
}

// Parses into a new record, for tests of what a spec sets. What a parse keeps from before can only
// be seen with primedRecord().
cMetaData parsed(const std::string& spec, bool withTexts = true)
{
    cMetaData m;
    parseMetaSpec(spec.c_str(), &m, withTexts);
    return m;
}

// The buffer is one byte longer than the size passed on, and the '#' in that byte reveals a write
// past the end. The size must be at least 1, because the text is read up to its terminator, and
// with 0 none is written. The returned count has to be the length after cutting.
std::string format(const cMetaData& m, float normalised, std::size_t size = 64)
{
    std::vector<char> buf(size + 1, '#');
    const int n = m.scaleAndFormatValue(buf.data(), size, normalised);
    EXPECT_EQ(buf[size], '#') << "wrote past the given size";
    const std::string text(buf.data());
    EXPECT_EQ(n, static_cast<int>(text.size()));
    return text;
}

} // namespace

TEST(StportAtof, ReadsTheNumberAtTheStartWithoutTheLocale)
{
    // The last column is the number of characters consumed. A leading plus is not accepted, so
    // "+1" consumes none, while the bare exponent letter in "1e" is consumed and changes nothing.
    // Values are compared exactly: "0.9" gives 9 times 0.1f, about 0.90000004, where the literal
    // 0.9f is about 0.89999998.
    const struct
    {
        const char* text;
        float value;
        int read;
    } cases[] = {
        {"12.5e-1", 1.25f, 7},   {".5", 0.5f, 2},      {"+1", 0.0f, 0},
        {"1e", 1.0f, 2},         {"1e+3", 1000.0f, 4}, {"2E2x", 200.0f, 3},
        {"1.", 1.0f, 2},         {"1.5, 2", 1.5f, 3},  {"0.1", 0.1f, 3},
        {"0.9", 9.0f * 0.1f, 3}, // scaled by repeated multiplication, not rounded once
        {"", 0.0f, 0},           {"x", 0.0f, 0},       {"1e400", kInf, 5},
        {"-1e400", -kInf, 6},    {"1e-400", 0.0f, 6},  {"1e99999999999999999999", kInf, 22},
    };
    for (const auto& c : cases) {
        // Has to start at 0 for each case, as the function adds to the count.
        int read = 0;
        EXPECT_EQ(stport_atof(c.text, &read), c.value) << c.text;
        EXPECT_EQ(read, c.read) << c.text;
    }

    int read = 0;
    const float minusZero = stport_atof("-", &read);
    EXPECT_EQ(minusZero, 0.0f);
    // -0.0f compares equal to 0.0f, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(minusZero));
    EXPECT_EQ(read, 1);

    // Fraction digits and the exponent count together, however long the text.
    const std::string tiny = "0." + std::string(300, '0') + "1e300";
    // The digit 1 stands at decimal place 301, and 10^-301 times 10^300 is 0.1. Applying the 301
    // places to a float first would give 0 and lose the number.
    EXPECT_FLOAT_EQ(stport_atof(tiny.c_str(), nullptr), 0.1f);

    // Adding to the count lets a caller carry one position through several calls: 5 before plus 2
    // digits gives 7.
    read = 5;
    stport_atof("42", &read);
    EXPECT_EQ(read, 7) << "the count is added to";
}

// The complete state expected after a parse. The rows fill it by position, so the order of the
// fields matters.
struct ParseCase
{
    const char* spec;
    float def;
    int type;
    float min, max, mid, makroStart, makroEnd;
    const char* format;      // null: none
    const char* defaultText; // null: none
    tScaleOptions options;   // empty: no list
};

TEST(ParseMetaSpec, Table)
{
    // The primed record's range: kept whenever the spec names no valid scale type.
    const float a = 5, b = 7, c = 6, d = 0.1f, e = 0.2f;
    // A type that is negative, fractional or 31 ends up as 24 and leaves the primed range alone.
    // So does "0.5,0", where the blank after the comma is missing. A valid type resets the whole
    // range: whatever the spec omits becomes 0, 1, 0.5, 0.25 and 0.75, not the primed 5, 7, 6, 0.1
    // and 0.2. Type 25 has -1 to 1 even though the spec says 5 to 10.
    const ParseCase cases[] = {
        {"", 0, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"abc", 0, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ 0.5, 3.5, 1, 2 }", 0.5f, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ 0.5, -1, 1, 2 }", 0.5f, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ 0.5, 31, 1, 2 }", 0.5f, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ 0.5,0 }", 0.5f, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ -", 0.0f, 24, a, b, c, d, e, nullptr, nullptr, {}},
        {"{ 0.5, 0 }", 0.5f, 0, 0, 1, 0.5f, 0.25f, 0.75f, nullptr, nullptr, {}},
        {"{ 0.25, 13, 20, 20000, 0.5, 0.1, 0.5 }", 0.25f, 13, 20, 20000, 0.5f, 0.1f, 0.5f, nullptr, nullptr, {}},
        {"{ 0.5, 1, 20, 20000, ", 0.5f, 1, 20, 20000, 0.5f, 0.25f, 0.75f, nullptr, nullptr, {}},
        // An eighth number ends the list where the items would start, so they are not read.
        {"{ 1, 0, 2, 3, 4, 5, 6, 7, \"@format,%g\" }", 1, 0, 2, 3, 4, 5, 6, nullptr, nullptr, {}},
        {"{ 0, 25, 5, 10 }", 0, 25, -1, 1, 0.5f, 0.25f, 0.75f, nullptr, nullptr, {}},
        {"{ 0.5, 0, 0, 1, 0.5, \"@format,%0.1f Hz\" }", 0.5f, 0, 0, 1, 0.5f, 0.25f, 0.75f, "%0.1f Hz", nullptr, {}},
        {"{ \"@def,hello\" }", 0, 24, a, b, c, d, e, nullptr, "hello", {}},
        {"\"@def\"", 0, 24, a, b, c, d, e, nullptr, "", {}},
        {"{ \"@tdef,a\n@def,b\" }", 0, 24, a, b, c, d, e, nullptr, "a", {{"@def", 0}}},
        {"{ \"@def,a\r\n@tdef,b\r\n@format,%d\" }", 0, 24, a, b, c, d, e, "%d", "b", {}},
        {"{ 0, 0, 0, 1, 0.5, \"@format,%f\n@def,x\" }", 0, 0, 0, 1, 0.5f, 0.25f, 0.75f, "%f", nullptr, {{"@def", 0}}},
        {"{ 0, 28, 0, 1, 0.5, \"Off\nOn,1\nHalf, 0.5e1\" }",
         0,
         28,
         0,
         1,
         0.5f,
         0.25f,
         0.75f,
         nullptr,
         nullptr,
         {{"Off", 0}, {"On", 1}, {"Half", 5}}},
        // Backslash escapes, then CSV quoting inside the item.
        {"{ \"@format,\\\"a,\\\"\\\"b\\\"\\\"\\\"\" }", 0, 24, a, b, c, d, e, "a,\"b\"", nullptr, {}},
        {"{ \"@def,a\\\\b\\", 0, 24, a, b, c, d, e, nullptr, "a\\b\\", {}},
        {"{ 0.5, 0, 0, 1, 0.5, \"@@S0.5\", \"@def,x\" }", 0.5f, 0, 0, 1, 0.5f, 0.25f, 0.75f, nullptr, "x", {}},
    };
    for (const ParseCase& t : cases) {
        SCOPED_TRACE(t.spec);
        // Every case starts from the primed record, so an "old" text or option list that survives
        // a parse fails the checks below.
        cMetaData m = primedRecord();
        parseMetaSpec(t.spec, &m, true);
        EXPECT_EQ(m.fDefault, t.def);
        EXPECT_EQ(m.fScale.fType, t.type);
        EXPECT_EQ(m.fScale.fMin, t.min);
        EXPECT_EQ(m.fScale.fMax, t.max);
        EXPECT_EQ(m.fScale.fMid, t.mid);
        EXPECT_EQ(m.fScale.fMakroStart, t.makroStart);
        EXPECT_EQ(m.fScale.fMakroEnd, t.makroEnd);
        // Holds for specs without a valid type too, so a scale function is there after each of
        // these parses.
        EXPECT_NE(m.fScale.fFunction, nullptr);
        if (t.format) {
            ASSERT_TRUE(m.fFormat);
            EXPECT_EQ(*m.fFormat, t.format);
        } else {
            EXPECT_FALSE(m.fFormat);
        }
        // In these cases @def counts only as the first line of its item; further down it becomes
        // an ordinary option named "@def". @tdef is also accepted on a later line and then
        // replaces the earlier text. A bare "@def" gives an empty text, which is not the same as
        // none.
        if (t.defaultText) {
            ASSERT_TRUE(m.fDefaultText);
            EXPECT_EQ(*m.fDefaultText, t.defaultText);
        } else {
            EXPECT_FALSE(m.fDefaultText);
        }
        // No options means a null pointer, not an empty list. An option without a number, such as
        // "Off", has the value 0.
        if (t.options.empty()) {
            EXPECT_FALSE(m.fScale.fOptions);
        } else {
            ASSERT_TRUE(m.fScale.fOptions);
            EXPECT_EQ(*m.fScale.fOptions, t.options);
        }
        EXPECT_FALSE(m.fDisplayScale);
    }
}

TEST(ParseMetaSpec, WithoutTextsLeavesTheTextPartsAlone)
{
    cMetaData m = primedRecord();
    const auto format = m.fFormat;
    parseMetaSpec("{ 0.5, 0, 0, 1, 0.5, \"@format,%g\nA\nB\" }", &m, false);
    // Compares the shared pointers, so even a new string with equal text would fail.
    EXPECT_EQ(m.fFormat, format);
    ASSERT_TRUE(m.fScale.fOptions);
    EXPECT_EQ(m.fScale.fOptions->front().first, "old");
    EXPECT_EQ(m.fScale.fType, Linear);
}

TEST(ParseMetaSpec, DisplayScaleIsANestedSpecWithItsOwnOptions)
{
    // Two layers of quoting wrap the nested spec. Removing the backslashes leaves a CSV line whose
    // second field is in quotes, and undoing the doubled quotes in that field gives { 0, 1, 20,
    // 20000, 0.5, "Lo,1 ... Hi,2" }. The line break between Lo and Hi lies inside the quotes, so
    // it belongs to the nested list and does not end the outer line.
    const cMetaData m = parsed("{ 0.5, 0, 0, 1, 0.5, \"@format,%0.0f Hz\n@displayScale,\\\"{ 0, 1, 20, 20000, 0.5, "
                               "\\\"\\\"Lo,1\nHi,2\\\"\\\" }\\\"\nFirst\" }");
    ASSERT_TRUE(m.fDisplayScale);
    EXPECT_EQ(m.fDisplayScale->fType, Log);
    EXPECT_EQ(m.fDisplayScale->fMin, 20.0f);
    EXPECT_EQ(m.fDisplayScale->fMax, 20000.0f);
    ASSERT_TRUE(m.fDisplayScale->fOptions);
    EXPECT_EQ(*m.fDisplayScale->fOptions, (tScaleOptions{{"Lo", 1}, {"Hi", 2}}));
    ASSERT_TRUE(m.fScale.fOptions);
    EXPECT_EQ(*m.fScale.fOptions, (tScaleOptions{{"First", 0}}));
    // The display scale supplies the number: halfway on a logarithmic scale from 20 to 20000 is
    // the square root of 400000, about 632. The main scale would have given 0.5.
    EXPECT_EQ(format(m, 0.5f), "632 Hz");
}

TEST(ParseMetaSpec, SmoothingItemSetsTimeAndShapeAndForcesARecompute)
{
    // Parts that are not given fall back to a time of 0.01 and a shape of 0.2, also when the spec
    // has no @@S item at all.
    const struct
    {
        const char* spec;
        float time, shape;
    } cases[] = {
        {"{ 0.3, 0, 0, 1, 0.5, \"@@S0.1\" }", 0.1f, 0.2f},
        {"{ 0.3, 0, 0, 1, 0.5, \"@@S0.1, 0.5\", \"@format,%f\" }", 0.1f, 0.5f},
        {"{ 0.3, 0, 0, 1, 0.5, \"@@S\" }", 0.01f, 0.2f},
        {"{ 0.3 }", 0.01f, 0.2f},
    };
    for (const auto& c : cases) {
        cMetaData m;
        m.fSmoothing = std::make_shared<cParamSmoothing>();
        // 9 is none of the expected values, so a field the parse failed to write shows up.
        m.fSmoothing->fTime = 9;
        m.fSmoothing->fShape = 9;
        m.fSmoothing->fLastRate = 44100;
        m.fSmoothing->fCurrent = 1234;
        parseMetaSpec(c.spec, &m, true);
        EXPECT_EQ(m.fSmoothing->fTime, c.time) << c.spec;
        EXPECT_EQ(m.fSmoothing->fShape, c.shape) << c.spec;
        // The last rate is replaced for all four specs, with or without a smoothing item, while
        // the running value in fCurrent stays.
        EXPECT_EQ(m.fSmoothing->fLastRate, -666.0f) << c.spec;
        EXPECT_EQ(m.fSmoothing->fCurrent, 1234.0f) << c.spec;
        EXPECT_EQ(m.fDefault, 0.3f) << c.spec;
    }
    EXPECT_EQ(*parsed("{ 0.3, 0, 0, 1, 0.5, \"@@S0.1, 0.5\", \"@format,%f\" }").fFormat, "%f")
        << "the text item follows the smoothing item";
}

TEST(MetaSpecBuilders, ExactTexts)
{
    EXPECT_EQ(metaSpec(0.25f, Log, 20, 20000, 0.5f), R"({ 0.25, 1, 20, 20000, 0.5, "@format,%f" })");
    EXPECT_EQ(metaSpec(0, Linear, -1, 1, 0.5f, "%0.1f dB"), R"({ 0, 0, -1, 1, 0.5, "@format,%0.1f dB" })");
    EXPECT_EQ(metaSpecInternal(0.5f, Linear, 0, 1, 0.5f, nullptr, 0.1f, 0.2f),
              R"({ 0.5, 0, 0, 1, 0.5, "@@S0.1, 0.2", "@format,%f" })");
    // A negative shape drops only the shape. A negative or NaN time, as in the two checks after
    // this one, drops the whole smoothing item.
    EXPECT_EQ(metaSpecInternal(0.5f, Linear, 0, 1, 0.5f, nullptr, 0.1f, -1),
              R"({ 0.5, 0, 0, 1, 0.5, "@@S0.1", "@format,%f" })");
    EXPECT_EQ(metaSpecInternal(0.5f, Linear, 0, 1, 0.5f, nullptr, -0.5f, 0.2f), metaSpec(0.5f, Linear, 0, 1, 0.5f));
    EXPECT_EQ(metaSpecInternal(0.5f, Linear, 0, 1, 0.5f, nullptr, NAN, 0.2f), metaSpec(0.5f, Linear, 0, 1, 0.5f));
    // The arguments are minimum, middle, maximum, but the spec has the maximum before the middle:
    // 0, 100, 1000 is written as 0, 1000, 100.
    EXPECT_EQ(metaSpecFit3(0, 100, 1000, 0.5f, "%g"), R"({ 0.5, 11, 0, 1000, 100, "@format,%g" })");
    EXPECT_EQ(metaSpecString("abc"), R"({ "@def,abc" })");
    // The comma and the quotes force CSV quoting, which wraps the text and doubles its inner
    // quotes. After that each quote and backslash gets a backslash of its own for the spec string.
    EXPECT_EQ(metaSpecString(R"(a,"b"\)"), R"({ "@def,\"a,\"\"b\"\"\\\"" })");
    // "%g" keeps six significant digits.
    EXPECT_EQ(metaSpec(1.234567f, Disabled, 1e7f, 1e-5f, 0), R"({ 1.23457, 24, 1e+07, 1e-05, 0, "@format,%f" })");
}

TEST(MetaSpecBuilders, BuiltSpecsParseBackToTheirTexts)
{
    // Texts full of characters that mean something to one of the quoting layers, or that look like
    // a spec or a keyword themselves.
    const std::string texts[] = {
        "%f", "%0.1f dB",    "",       "a,b",  "say \"hi\"", "\"",       ",",    "back\\slash", "\\\"",
        "\\", "line\nbreak", "cr\rlf", "\r\n", " padded ",   "{ 1, 2 }", "@def", "\"@@S1\"",    std::string(3000, 'x'),
    };
    for (const std::string& text : texts) {
        const cMetaData numeric = parsed(metaSpecInternal(0.75f, Fit3, 2, 8, 3, text.c_str(), 0.25f, 0.5f));
        ASSERT_TRUE(numeric.fFormat) << text;
        EXPECT_EQ(*numeric.fFormat, text);
        EXPECT_EQ(numeric.fDefault, 0.75f);
        EXPECT_EQ(numeric.fScale.fType, Fit3);
        EXPECT_EQ(numeric.fScale.fMid, 3.0f);
        // A line break that was not quoted would split the text, and the remainder would turn up
        // here as an option.
        EXPECT_FALSE(numeric.fScale.fOptions) << text;

        const cMetaData textual = parsed(metaSpecString(text.c_str()));
        ASSERT_TRUE(textual.fDefaultText) << text;
        EXPECT_EQ(*textual.fDefaultText, text);
        EXPECT_FALSE(textual.fScale.fOptions) << text;
    }
    EXPECT_EQ(*parsed(metaSpec(0, Linear, 0, 1, 0.5f)).fFormat, "%f");
}

TEST(ScaleAndFormatValue, FormatsTheScaledValue)
{
    // With neither a format nor options the value is printed with two decimals.
    cMetaData m = parsed("{ 0.5, 0, 0, 10 }");
    EXPECT_EQ(format(m, 0.5f), "5.00") << "no format, no options";

    m = parsed(metaSpec(0.5f, Linear, 0, 10, 0.5f, "%0.1f dB"));
    EXPECT_EQ(format(m, 0.25f), "2.5 dB");

    // With two options over 0 to 1 the choice changes at 0.5, and a value far above 1 stays on the
    // last option.
    m = parsed("{ 0, 28, 0, 1, 0.5, \"Off,0\nOn,1\" }");
    EXPECT_EQ(format(m, 0.49f), "Off");
    EXPECT_EQ(format(m, 0.5f), "On");
    EXPECT_EQ(format(m, 7.0f), "On");

    // The first option is chosen by its position: its value 50 is further from 0 than the 1 of the
    // second. That 50 is then printed through the option's own name.
    m = parsed("{ 0, 28, 0, 1, 0.5, \"%0.0f%%,50\nOn,1\" }");
    EXPECT_EQ(format(m, 0.0f), "50%") << "an option's name is its format";
}

TEST(ScaleAndFormatValue, OnlyASingleFloatConversionIsFormatted)
{
    // Exactly one value, a double, is passed to the format. A format asking for another type, a
    // second value or a width from the arguments would make printf read something that was not
    // passed, so such texts are shown unchanged. "%lf" means the same as "%f" to printf and is
    // accepted.
    const struct
    {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%f", "0.500000"},
        {"%+08.3f", "+000.500"},
        {"%.2e", "5.00e-01"},
        {"%g Hz", "0.5 Hz"},
        {"%lf", "0.500000"},
        {"%5.1f%%", "  0.5%"},
        {"100%%", "100%"},
        {"plain", "plain"},
        // Everything else is shown as it stands.
        {"%s", "%s"},
        {"%n", "%n"},
        {"%d", "%d"},
        {"%x", "%x"},
        {"%f %f", "%f %f"},
        {"%*f", "%*f"},
        {"%.*f", "%.*f"},
        {"%Lf", "%Lf"},
        {"%'f", "%'f"},
        {"%1$f", "%1$f"},
        {"%.2000000000f", "%.2000000000f"},
        {"50%", "50%"},
        {"%", "%"},
    };
    cMetaData m = parsed("{ 0.5, 0 }");
    for (const auto& c : cases) {
        // Set directly in the record, so that no spec quoting comes between the case and the
        // formatter.
        m.fFormat = std::make_shared<const std::string>(c.format);
        EXPECT_EQ(format(m, 0.5f), c.expected) << c.format;
    }
}

TEST(ScaleAndFormatValue, CutsToTheBuffer)
{
    cMetaData m = parsed(metaSpec(0.5f, Linear, 0, 1, 0.5f, "%f"));
    // A size of 4 leaves room for three characters and the terminator, a size of 1 for the
    // terminator alone.
    EXPECT_EQ(format(m, 0.5f, 4), "0.5");
    EXPECT_EQ(format(m, 0.5f, 1), "");
    // A format shown as it stands takes a different route from a printed number and has to be cut
    // as well.
    m.fFormat = std::make_shared<const std::string>("%s and more");
    EXPECT_EQ(format(m, 0.5f, 5), "%s a");
    char untouched = '#';
    // Called directly because a size of 0 writes no terminator, which the format() helper needs.
    EXPECT_EQ(m.scaleAndFormatValue(&untouched, 0, 0.5f), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(MetaSpecLocale, NumbersIgnoreAGermanLocale)
{
    DravelTest::cLocaleScope german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
    char probe[16];
    // Proves that the locale reaches the C library's number output. Without this, all checks below
    // could pass with the locale never in force.
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale is not in effect";

    EXPECT_EQ(stport_atof("0.5", nullptr), 0.5f);
    // A decimal comma would do more than look wrong here: "0,5" would add a separator to the field
    // list.
    EXPECT_EQ(metaSpecInternal(0.5f, Linear, 0, 1.5f, 0.5f, nullptr, 0.25f, 0.5f),
              R"({ 0.5, 0, 0, 1.5, 0.5, "@@S0.25, 0.5", "@format,%f" })");
    const cMetaData m = parsed("{ 0.5, 28, 0, 1, 0.5, \"%0.2f,0.5\nB,1.5\" }");
    EXPECT_EQ(*m.fScale.fOptions, (tScaleOptions{{"%0.2f", 0.5f}, {"B", 1.5f}}));
    // The normalised 0 picks the first option, whose value 0.5 is printed through its name "%0.2f"
    // with a point.
    EXPECT_EQ(format(m, 0.0f), "0.50");

    const auto store = ModelStore_createInstance(8);
    const int id = store->create("Half", 0);
    store->setFloat(id, 0.5f);
    std::string text;
    // The text of a stored float follows the same rule, although the German locale is still in
    // effect.
    EXPECT_EQ(getDataAsText(store, id, text, -1), "0.5");
}
