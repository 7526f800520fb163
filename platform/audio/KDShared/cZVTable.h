#pragma once
// A hand-written tab-separated text (keymap, stack file, effect-chain spec) cut into rows of text cells, one row per
// line of the text, so that a bad cell is reported by its line. Required getters throw xZVFormatException naming the
// cell; optional ones give the caller's default. A value object, built and read by one thread.

#include <string>
#include <vector>

class cZVTable
{
public:
    // rowCount rows without cells; the column count is not used.
    cZVTable(int columnCount, int rowCount);

    // Appends the rows of text up to its first NUL; never fails. Comment lines ("//", ";" and "/*" ... "*/", which
    // nest, all seen only at a line's start) and blank lines give rows without cells.
    static void ParseTabSeparatedString(const std::string& text, cZVTable& table);

    // Appends rows of columnCount empty cells, or drops rows from the end; rows that stay keep their cells.
    void SetRowCount(int rowCount, int columnCount);
    int GetRowCount() const { return static_cast<int>(fRows.size()); }
    // 0 for a row that does not exist.
    int GetColumnCount(int row) const
    {
        return row >= 0 && row < GetRowCount() ? static_cast<int>(fRows[static_cast<size_t>(row)].size()) : 0;
    }
    bool Exists(int row, int column) const { return column >= 0 && column < GetColumnCount(row); }

    // A missing or empty cell, or one that is not wholly a number of the kind asked for, throws xZVFormatException
    // with errorMessage + CalcRowColumnString(row, column).
    std::string GetRequiredString(int row, int column, const std::string& errorMessage) const;
    int GetRequiredInt(int row, int column, const std::string& errorMessage) const;
    double GetRequiredDouble(int row, int column, const std::string& errorMessage) const;
    std::string GetOptionalString(int row, int column, const std::string& defaultValue) const;
    // The cell's text without a copy, empty for a cell that does not exist; valid while the table is unchanged.
    const std::string& GetCellText(int row, int column) const
    {
        const std::string* text = cell(row, column);
        return text != nullptr ? *text : fNoCell;
    }
    int GetOptionalInt(int row, int column, int defaultValue) const;
    double GetOptionalDouble(int row, int column, double defaultValue) const;

    // " (row R, column C)", both counted from 1.
    static std::string CalcRowColumnString(int row, int column);

private:
    // Null when the cell does not exist.
    const std::string* cell(int row, int column) const
    {
        return Exists(row, column) ? &fRows[static_cast<size_t>(row)][static_cast<size_t>(column)] : nullptr;
    }
    template <typename T>
    T getRequiredNumber(int row, int column, const std::string& errorMessage,
                        bool (*convert)(const std::string&, T&)) const;
    template <typename T>
    T getOptionalNumber(int row, int column, T defaultValue, bool (*convert)(const std::string&, T&)) const;
    [[noreturn]] static void throwFormatError(const std::string& errorMessage, int row, int column);

    std::vector<std::vector<std::string>> fRows;
    // What GetCellText refers to for a missing cell; a member, so that no static's construction order matters.
    std::string fNoCell;
};
