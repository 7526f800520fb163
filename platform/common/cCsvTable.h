#pragma once
// The one CSV dialect of the system (separator, quote character with doubled-quote escape, two line-end
// characters; callers pass the comma, the double quote, CR and LF), parsed into a rectangular table. Every field
// holds its text followed by one NUL, so it can be used as a C string. Parsing never fails on content: ragged
// rows are padded and reported only through the irregular flag. The same parser reads byte text and wide text.

#include <string>
#include <string_view>
#include <vector>

template <typename tChar> class cBasicCsvTable;

// Parses one row of at most length characters, appends it and returns the characters consumed, its line end
// included.
template <typename tChar>
int parseCsvText(cBasicCsvTable<tChar>& table, const tChar* data, int length, tChar separator, tChar quote,
                 tChar lineEnd1, tChar lineEnd2);

template <typename tChar> class cBasicCsvTable
{
public:
    using tField = std::vector<tChar>; // the text and a terminating NUL
    using tRow = std::vector<tField>;

    const std::vector<tRow>& rows() const { return fRows; }
    size_t rowCount() const { return fRows.size(); }
    size_t columnCount() const { return fRows.empty() ? 0 : fRows.front().size(); }
    // 1 once a row's field count differed from the table's width.
    int irregular() const { return fIrregular; }

    // The field's text; outside the table the empty text.
    const tChar* cell(int row, int column) const;

private:
    friend int parseCsvText<tChar>(cBasicCsvTable&, const tChar*, int, tChar, tChar, tChar, tChar);

    std::vector<tRow> fRows; // every row as wide as the widest seen so far
    int fIrregular = 0;
    std::basic_string<tChar> fEmptyText;
};

using cCsvTable = cBasicCsvTable<char>;
using tWideCsvTable = cBasicCsvTable<wchar_t>;
using tCsvField = cCsvTable::tField;
using tCsvRow = cCsvTable::tRow;

extern template class cBasicCsvTable<char>;
extern template class cBasicCsvTable<wchar_t>;
extern template int parseCsvText<char>(cCsvTable&, const char*, int, char, char, char, char);
extern template int parseCsvText<wchar_t>(tWideCsvTable&, const wchar_t*, int, wchar_t, wchar_t, wchar_t, wchar_t);

// Appends text as one field the parser reads back: between quotes with its quotes doubled.
void appendCsvQuoted(std::string& out, std::string_view text);
// The same, but bare when no separator, quote or line end needs the quotes.
void appendCsvField(std::string& out, std::string_view text);

// Replaces the table with the rows of the whole text; a length of -1 means the text is NUL-terminated.
void parseCsvTable(cCsvTable& table, const char* text, int length, char separator, char quote, char lineEnd1,
                   char lineEnd2);
void parseCsvTable(tWideCsvTable& table, const wchar_t* text, int length, wchar_t separator, wchar_t quote,
                   wchar_t lineEnd1, wchar_t lineEnd2);
