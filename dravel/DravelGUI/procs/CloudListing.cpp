#include "dravel/DravelGUI/procs/CloudListing.h"

#include "dravel/DravelGUI/procs/WebForms.h"
#include "dravel/lua/LuaStringLiteral.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/cCsvTable.h"

bool isSinglePathComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return true;
}

std::vector<cCloudListingRow> parseCloudListing(const std::string& reply)
{
    cCsvTable table;
    const int width = parseCsvReply(reply, table);
    std::vector<cCloudListingRow> rows;
    rows.reserve(table.rowCount());
    for (const tCsvRow& fields : table.rows()) {
        cCloudListingRow row;
        // The fields' own bytes, not their C-string reading: a NUL must not cut a name into a harmless one.
        if (width > 1)
            row.fName.assign(fields[1].data(), fields[1].size() - 1);
        if (!isSinglePathComponent(row.fName)) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "cloud listing: dropped the file name %s", luaStringLiteral(row.fName).c_str());
            continue;
        }
        if (width < 1 || !ConvertDecimalStringToInt(std::string(fields[0].data(), fields[0].size() - 1), row.fStamp))
            row.fStamp = 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string keepCloudListing(const std::vector<cCloudListingRow>& rows, std::map<std::string, int>& stamps)
{
    stamps.clear();
    std::string text = "{  ";
    size_t size = 8;
    for (const cCloudListingRow& row : rows)
        size += row.fName.size() + 24; // the row's frame, the stamp and a few escapes
    text.reserve(size);
    for (const cCloudListingRow& row : rows) {
        // One search per row: a later row of a name finds the first one's stamp.
        const int stamp = stamps.emplace(row.fName, row.fStamp).first->second;
        text += "{ ";
        appendLuaStringLiteral(text, row.fName);
        text += ", ";
        text += std::to_string(stamp);
        text += "}, ";
    }
    text += " }";
    return text;
}
