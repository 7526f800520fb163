#include "platform/audio/blocks/KeyValueArguments.h"

#include "platform/common/cCsvTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace Block {

namespace {

// atoi's reading without its locale and its overflow: false when no digit follows the blanks and sign.
bool readKeyInteger(std::string_view text, int64_t& value)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const size_t digits = at;
    int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[at] - '0'), int64_t{1} << 40);
    if (at == digits)
        return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// True when the value was above high.
bool readInto(std::string_view text, int32_t& field, int32_t low, int32_t high)
{
    int64_t value = 0;
    if (!readKeyInteger(text, value))
        return false;
    field = static_cast<int32_t>(std::clamp<int64_t>(value, low, high));
    return value > high;
}

} // namespace

cKeyValueArguments parseKeyValueArguments(const char* text, const cKeyValueArguments& defaults, int32_t maxWindowSize)
{
    cKeyValueArguments out = defaults;
    if (text == nullptr || *text == 0)
        return out;
    cCsvTable table;
    parseCsvText(table, text, static_cast<int>(std::min<size_t>(std::strlen(text), INT_MAX)), ',', '"', '\r', '\n');
    if (table.rowCount() == 0)
        return out;
    const tCsvRow& fields = table.rows().front();
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        const std::string_view key(fields[i].data());
        const std::string_view value(fields[i + 1].data());
        if (key == "ch") {
            out.fChannelsFromInput = value == "in";
            if (!out.fChannelsFromInput)
                readInto(value, out.fChannels, 1, cKeyValueArguments::kMaxChannels);
        } else if (key == "wsize") {
            out.fWindowSizeClamped = readInto(value, out.fWindowSize, 0, std::max(0, maxWindowSize));
        } else if (key == "size") {
            readInto(value, out.fHistorySize, 0, cKeyValueArguments::kMaxHistorySize);
        } else if (key == "type") {
            readInto(value, out.fType, 0, cKeyValueArguments::kMaxChannels);
        } else if (key == "driverprio") {
            readInto(value, out.fDriverPriority, 0, cKeyValueArguments::kMaxDriverPriority);
        } else if (key == "MidiPlayerTempoParam") {
            out.fTempoObject = std::string(value);
        } else if (key == "MidiPlayerPosParam") {
            out.fPositionObject = std::string(value);
        } else {
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace Block
