/*
 * Builds the text in one pass into a single string, cutting it into batches as it goes and writing
 * actions by name. An empty list still yields one batch, holding an empty constructor.
 */
#include "dravel/DravelGUI/procs/MonitorNotificationText.h"

#include "platform/common/StringConversion.h"

#include <string_view>

namespace {

constexpr std::string_view kLevel = "=========================================================";
static_assert(kLevel.size() == 57);
constexpr size_t kBatchSize = 4096;

} // namespace

const char* monitorActionName(int action)
{
    static const char* const kNames[] = {"None", "Add", "Remove", "Modify", "Rename_from", "Rename_to"};
    return action >= 0 && action < 6 ? kNames[action] : kNames[0];
}

std::string monitorNotificationText(const tResourceMonitorNotifications& notifications)
{
    std::string text;
    text.reserve(2 * kLevel.size() + 16 + notifications.size() * 96);
    text += "{\n[";
    text += kLevel;
    text += "[{\n";
    size_t k = 0;
    for (const cResourceMonitorNotification& n : notifications) {
        // The count rises before the test, so record 4096 closes the first batch and then becomes
        // the first record of the second. With 5000 records the batches hold 4095 and 905.
        if (++k % kBatchSize == 0) {
            text += "}]";
            text += kLevel;
            text += "],[";
            text += kLevel;
            text += "[{\n";
        }
        text += "{domain=";
        text += quoteForLuaLongBracket(n.domain);
        text += ",name=";
        text += quoteForLuaLongBracket(n.name);
        text += ",time=";
        text += std::to_string(n.time);
        text += ",size=";
        text += std::to_string(static_cast<uint64_t>(n.size));
        text += ",isDir=";
        text += n.isDir ? "true" : "false";
        text += ",action='";
        text += monitorActionName(n.action);
        text += "'},\n";
    }
    text += "}]";
    text += kLevel;
    text += "]\n}";
    return text;
}
