// CSV text from files and scripts: any bytes must parse into a rectangular table of NUL-terminated fields.

#include "platform/common/cCsvTable.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    cCsvTable table;
    parseCsvTable(table, text, static_cast<int>(size), ',', '"', '\r', '\n');

    size_t textBytes = 0;
    for (const tCsvRow& row : table.rows()) {
        if (row.size() != table.columnCount() || row.empty())
            std::abort();
        for (const tCsvField& field : row) {
            if (field.empty() || field.back() != '\0')
                std::abort();
            textBytes += field.size() - 1;
        }
    }
    // Fields hold the input's bytes at most once (doubled quotes shrink; padding adds none).
    if (textBytes > size)
        std::abort();
    if (table.irregular() != 0 && table.irregular() != 1)
        std::abort();
    if (size > 0 && table.rowCount() == 0)
        std::abort();
    (void)table.cell(static_cast<int>(size % 7), static_cast<int>(size % 5));
    return 0;
}
