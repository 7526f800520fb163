/*
 * Cuts tab-separated text into rows of string cells and hands the cells out as strings or numbers.
 * Parsing goes line by line: it finds the line's end, decides from the comment depth whether the
 * line holds data, and cuts data lines at tabs into a row appended beforehand. Rows are added
 * after those the table already has, so a second parse continues below the first. The getters
 * share one bounds-checked cell lookup and differ in how they answer a missing or unusable cell:
 * with an exception or with the default.
 */
#include "platform/audio/KDShared/cZVTable.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kTab = '\t';
constexpr char kSub = '\x1a';

constexpr std::array<bool, 256> kLineBreaks = [] {
    std::array<bool, 256> breaks{};
    breaks['\r'] = breaks['\n'] = breaks[static_cast<unsigned char>(kSub)] = true;
    return breaks;
}();

bool isLineBreak(char c)
{
    // Plain char may be signed, so without the cast a byte above 127 would index before the table.
    return kLineBreaks[static_cast<unsigned char>(c)];
}

const char* findLineEnd(const char* p, const char* end)
{
    while (p < end && !isLineBreak(*p))
        ++p;
    return p;
}

// Cells of the data line [p, lineEnd), cut at TAB; a TAB at the line's end starts no cell. The row is sized once.
void cutCells(const char* p, const char* lineEnd, std::vector<std::string>& row)
{
    // Besides giving a blank line no cells, this keeps lineEnd[-1] below from reading in front of
    // the line.
    if (p == lineEnd)
        return;
    const auto tabs = static_cast<size_t>(std::count(p, lineEnd, kTab));
    // "a TAB b" has one tab and gives 2 cells; "a TAB b TAB" has two tabs and also gives 2, since
    // the last tab only closes "b".
    row.reserve(tabs + (lineEnd[-1] == kTab ? 0 : 1));
    while (p < lineEnd) {
        const auto* tab = static_cast<const char*>(std::memchr(p, kTab, static_cast<size_t>(lineEnd - p)));
        const char* cellEnd = tab != nullptr ? tab : lineEnd;
        row.emplace_back(p, cellEnd);
        p = tab != nullptr ? tab + 1 : lineEnd;
    }
}

bool startsWith(const char* p, const char* end, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    // The length is compared first, so memcmp never reads past the end of a short line.
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, prefix, length) == 0;
}

// Whether the line at p holds data; follows the comment depth, which only line starts change.
bool isDataLine(const char* p, const char* end, int& depth)
{
    if (startsWith(p, end, "/*")) {
        ++depth;
        return false;
    }
    if (depth > 0) {
        if (startsWith(p, end, "*/"))
            --depth;
        return false;
    }
    return !startsWith(p, end, "//") && !startsWith(p, end, ";");
}

} // namespace

cZVTable::cZVTable(int columnCount, int rowCount) : fRows(static_cast<size_t>(std::max(rowCount, 0))) {}

void cZVTable::ParseTabSeparatedString(const std::string& text, cZVTable& table)
{
    const char* p = text.c_str();
    const char* const end = p + std::strlen(p);
    // Starts at 0 for each call, so an unclosed comment ends with its text and does not reach into
    // the next parse.
    int depth = 0;
    // Every line ends at a break or at the end: one allocation of the rows holds them all.
    table.fRows.reserve(table.fRows.size() + 1 +
                        static_cast<size_t>(std::count_if(p, end, [](char c) { return isLineBreak(c); })));
    while (p < end) {
        // Appended before the line is judged, so that row indices keep step with the lines of the
        // text.
        std::vector<std::string>& row = table.fRows.emplace_back();
        const char* lineEnd = findLineEnd(p, end);
        if (isDataLine(p, lineEnd, depth))
            cutCells(p, lineEnd, row);
        p = lineEnd;
        // CR LF counts as one break. Looking at p[1] is in bounds even for the last character,
        // because the terminating NUL follows it.
        if (p < end)
            p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
    }
}

void cZVTable::SetRowCount(int rowCount, int columnCount)
{
    fRows.resize(static_cast<size_t>(std::max(rowCount, 0)),
                 std::vector<std::string>(static_cast<size_t>(std::max(columnCount, 0))));
}

// Must not return: the getters use the cell pointer or the converted value right after calling it.
void cZVTable::throwFormatError(const std::string& errorMessage, int row, int column)
{
    QIM_THROW(xZVFormatException(errorMessage + CalcRowColumnString(row, column)));
}

std::string cZVTable::GetRequiredString(int row, int column, const std::string& errorMessage) const
{
    const std::string* text = cell(row, column);
    if (text == nullptr || text->empty())
        throwFormatError(errorMessage, row, column);
    return *text;
}

template <typename T>
T cZVTable::getRequiredNumber(int row, int column, const std::string& errorMessage,
                              bool (*convert)(const std::string&, T&)) const
{
    const std::string* text = cell(row, column);
    T value = 0;
    // An existing but empty cell also goes to convert, whose false result is what rejects it.
    if (text == nullptr || !convert(*text, value))
        throwFormatError(errorMessage, row, column);
    return value;
}

template <typename T>
T cZVTable::getOptionalNumber(int row, int column, T defaultValue, bool (*convert)(const std::string&, T&)) const
{
    const std::string* text = cell(row, column);
    T value = 0;
    // Text that convert refuses gives the default silently, just like a missing cell.
    return text != nullptr && convert(*text, value) ? value : defaultValue;
}

int cZVTable::GetRequiredInt(int row, int column, const std::string& errorMessage) const
{
    return getRequiredNumber(row, column, errorMessage, &ConvertDecimalStringToInt);
}

double cZVTable::GetRequiredDouble(int row, int column, const std::string& errorMessage) const
{
    return getRequiredNumber(row, column, errorMessage, &ConvertStringToDouble);
}

std::string cZVTable::GetOptionalString(int row, int column, const std::string& defaultValue) const
{
    const std::string* text = cell(row, column);
    // An empty cell counts as missing, so a table cannot replace a default with empty text.
    return text == nullptr || text->empty() ? defaultValue : *text;
}

int cZVTable::GetOptionalInt(int row, int column, int defaultValue) const
{
    return getOptionalNumber(row, column, defaultValue, &ConvertDecimalStringToInt);
}

double cZVTable::GetOptionalDouble(int row, int column, double defaultValue) const
{
    return getOptionalNumber(row, column, defaultValue, &ConvertStringToDouble);
}

std::string cZVTable::CalcRowColumnString(int row, int column)
{
    return " (row " + ConvertIntToDecimalString(row + 1) + ", column " + ConvertIntToDecimalString(column + 1) + ")";
}
