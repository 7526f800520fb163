/*
 * Parses short texts with parseCsvTable and checks the rows, the count of irregular rows and the
 * cell lookup. One list of cases drives two parameterised tests, so the byte and the wide form
 * must give the same table for each text. Both drop a field's terminating NUL before comparing it.
 * The remaining tests cover lookups outside the table, a second parse into a used table, and
 * parseCsvText, which adds one row per call and returns how much text it took.
 */
#include "platform/common/cCsvTable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tRows = std::vector<std::vector<std::string>>;

// Reads the table back through its rows, checking that every field ends with exactly one NUL.
tRows contents(const cCsvTable& table)
{
    tRows out;
    for (const tCsvRow& row : table.rows()) {
        out.emplace_back();
        for (const tCsvField& field : row) {
            EXPECT_FALSE(field.empty());
            EXPECT_EQ(field.back(), '\0');
            // Passing the length keeps a NUL inside a field: "a\0b" with its terminator has size 4
            // and gives 3 characters, where reading up to the first NUL would give "a".
            out.back().emplace_back(field.data(), field.size() - 1);
        }
    }
    return out;
}

struct tCase
{
    const char* name;
    std::string text;
    tRows rows;
    // In the cases below a row counts here once when it is padded or when it widens the table
    // after earlier rows.
    int irregular;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const tCase& c, std::ostream* os)
{
    *os << c.name;
}

class CsvDialect : public testing::TestWithParam<tCase>
{};

TEST_P(CsvDialect, ParsesIntoTheExpectedRectangularTable)
{
    const tCase& c = GetParam();
    cCsvTable table;
    parseCsvTable(table, c.text.data(), static_cast<int>(c.text.size()), ',', '"', '\r', '\n');
    EXPECT_EQ(contents(table), c.rows);
    EXPECT_EQ(table.irregular(), c.irregular);
}

// The wide form shares the byte form's body: every case reads the same, each byte widened to one character.
TEST_P(CsvDialect, WideTextParsesIntoTheSameTable)
{
    const tCase& c = GetParam();
    const std::wstring text(c.text.begin(), c.text.end());
    tWideCsvTable table;
    parseCsvTable(table, text.data(), static_cast<int>(text.size()), L',', L'"', L'\r', L'\n');
    tRows rows;
    for (const tWideCsvTable::tRow& row : table.rows()) {
        rows.emplace_back();
        for (const tWideCsvTable::tField& field : row) {
            ASSERT_FALSE(field.empty());
            EXPECT_EQ(field.back(), L'\0');
            rows.back().emplace_back(field.begin(), field.end() - 1);
        }
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(table.irregular(), c.irregular);
}

// A separator that ends the text opens no further field, so "a," gives one field and ",," two, but
// "a,\n" gives two because a line end follows. Two line-end characters in a row count as one end
// in any pairing, so "a\n\nb" has no blank row while "\r\n\r\n" makes one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvDialect,
    testing::Values(tCase{"CrLfRows", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, 0},
                    tCase{"QuotedSeparator", "a,\"b,c\"", {{"a", "b,c"}}, 0},
                    tCase{"DoubledQuotes", "\"\"\"x\"\"\"", {{"\"x\""}}, 0},
                    tCase{"QuotedLineEndsAreText", "\"a\r\nb\",c\n", {{"a\r\nb", "c"}}, 0},
                    tCase{"BytesAfterClosingQuoteSkipped", "\"ab\"cd,e", {{"ab", "e"}}, 0},
                    tCase{"QuoteInsideUnquotedIsText", "a\"b,c", {{"a\"b", "c"}}, 0},
                    tCase{"ShortRowPadded", "a,b\nc", {{"a", "b"}, {"c", ""}}, 1},
                    tCase{"LongRowWidensEarlierRows", "a\nb,c", {{"a", ""}, {"b", "c"}}, 1},
                    tCase{"TrailingSeparatorAtEnd", "a,", {{"a"}}, 0},
                    tCase{"TrailingSeparatorBeforeLineEnd", "a,\n", {{"a", ""}}, 0},
                    tCase{"UnterminatedQuoteTakesTheRest", "a,\"b,c\nd", {{"a", "b,c\nd"}}, 0},
                    tCase{"QuoteAsLastByteClosesTheField", "a,\"b\"", {{"a", "b"}}, 0},
                    tCase{"LoneQuote", "\"", {{""}}, 0}, tCase{"LfLfIsOneLineEnd", "a\n\nb", {{"a"}, {"b"}}, 0},
                    tCase{"LfCrIsOneLineEnd", "a\n\rb", {{"a"}, {"b"}}, 0},
                    tCase{"CrCrIsOneLineEnd", "a\r\rb", {{"a"}, {"b"}}, 0},
                    tCase{"BlankLineAfterCrLfIsARow", "a,b\r\n\r\nc,d", {{"a", "b"}, {"", ""}, {"c", "d"}}, 1},
                    tCase{"EmptyFields", ",,", {{"", ""}}, 0},
                    tCase{"EmbeddedNul", std::string("a\0b,c", 5), {{std::string("a\0b", 3), "c"}}, 0},
                    tCase{"Empty", "", {}, 0}),
    [](const testing::TestParamInfo<tCase>& info) { return info.param.name; });

TEST(CsvTable, CellLookupOutsideTheTableGivesTheEmptyText)
{
    cCsvTable table;
    // A length of -1 reads up to the terminating NUL. The second row is padded to two fields, so
    // cell (1, 1) exists and is empty, while the lookups after it fall outside the table.
    parseCsvTable(table, "a,b\nc", -1, ',', '"', '\r', '\n');
    EXPECT_STREQ(table.cell(0, 1), "b");
    EXPECT_STREQ(table.cell(1, 1), "");
    EXPECT_STREQ(table.cell(2, 0), "");
    EXPECT_STREQ(table.cell(0, 2), "");
    EXPECT_STREQ(table.cell(-1, 0), "");
    EXPECT_EQ(table.rowCount(), 2u);
    EXPECT_EQ(table.columnCount(), 2u);
}

TEST(CsvTable, ParseTableStartsFromAnEmptyTable)
{
    cCsvTable table;
    parseCsvTable(table, "a\nb,c", -1, ',', '"', '\r', '\n');
    // The first parse leaves two rows and an irregular count of 1; neither may survive this one.
    parseCsvTable(table, "x", -1, ',', '"', '\r', '\n');
    EXPECT_EQ(contents(table), (tRows{{"x"}}));
    EXPECT_EQ(table.irregular(), 0);
}

TEST(CsvTable, ParseTextConsumesOneRowWithItsLineEnd)
{
    const std::string text = "a,\"b\r\nc\"\r\nd";
    cCsvTable table;
    // The row takes 8 characters, its quoted line end included, and CR LF makes 10, so the next
    // call starts at "d".
    EXPECT_EQ(parseCsvText(table, text.data(), static_cast<int>(text.size()), ',', '"', '\r', '\n'), 10);
    EXPECT_EQ(parseCsvText(table, text.data() + 10, 1, ',', '"', '\r', '\n'), 1);
    EXPECT_EQ(parseCsvText(table, text.data(), 0, ',', '"', '\r', '\n'), 0);
    EXPECT_EQ(contents(table), (tRows{{"a", "b\r\nc"}, {"d", ""}}));
}

} // namespace
