#pragma once
// The one CSV dialect of the system (separator, quote character with doubled-quote escape, two line-end
// characters; callers pass the comma, the double quote, CR and LF), parsed into a rectangular table. Every field
// holds its text followed by one NUL, so it can be used as a C string. Parsing never fails on content: ragged
// rows are padded and reported only through the irregular flag.

#include <string>
#include <vector>

using cCsvField = std::vector<char>; // the text and a terminating NUL
using cCsvRow = std::vector<cCsvField>;

class cCsvTable
{
public:
    const std::vector<cCsvRow>& rows() const { return fRows; }
    size_t rowCount() const { return fRows.size(); }
    size_t columnCount() const { return fRows.empty() ? 0 : fRows.front().size(); }
    // 1 once a row's field count differed from the table's width.
    int irregular() const { return fIrregular; }

    // The field's text; outside the table the empty text.
    const char* cell(int row, int column) const;

private:
    friend int parseCsvText(cCsvTable&, const char*, int, char, char, char, char);

    std::vector<cCsvRow> fRows; // every row as wide as the widest seen so far
    int fIrregular = 0;
    std::string fEmptyText;
};

// Parses one row of at most length bytes, appends it and returns the bytes consumed, its line end included.
int parseCsvText(cCsvTable& table, const char* data, int length, char separator, char quote, char lineEnd1,
                 char lineEnd2);

// Replaces the table with the rows of the whole text; a length of -1 means the text is NUL-terminated.
void parseCsvTable(cCsvTable& table, const char* text, int length, char separator, char quote, char lineEnd1,
                   char lineEnd2);
