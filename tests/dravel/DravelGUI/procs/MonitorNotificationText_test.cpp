// The notification text read back by Lua itself: batches of 4095, then 4096 records, and names from watched
// folders (quotes, backslashes, line breaks, the closing bracket of the long string, other bytes) unchanged and
// never run as code.

#include "dravel/DravelGUI/procs/MonitorNotificationText.h"

#include "tests/support/MonitorTextReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

// Runs the text through the Lua reader. A text that cannot be read is reported as a failure, but
// the test goes on with whatever was read.
std::vector<cReadNotification> evaluate(const std::string& text, size_t& batches)
{
    std::vector<cReadNotification> out;
    std::string error;
    EXPECT_TRUE(readMonitorText(text, out, batches, error)) << error;
    return out;
}

// The text carries the action by name and not by number, so the written number is translated
// before the two are compared.
bool sameNotification(const cReadNotification& read, const cResourceMonitorNotification& written)
{
    return read.domain == written.domain && read.name == written.name && read.time == written.time &&
           read.size == written.size && read.isDir == written.isDir && read.action == monitorActionName(written.action);
}

TEST(MonitorNotificationText, HostileNamesReadBackUnchanged)
{
    // The same closing bracket, with 57 equals signs, that ends a batch's long string. Left
    // unescaped in a name it would end the string early, and the rest of the name would be read as
    // Lua code.
    const std::string closer = "]" + std::string(57, '=') + "]";
    // Each name aims at one way to break out of the text or be changed by it. In the one with
    // "\\0939" the name holds a backslash and digits: 93 is the decimal code of "]", so without an
    // escaped backslash Lua would read "\093" as a bracket.
    const std::vector<std::string> names = {
        "plain.wav",
        "quote\" and back\\slash",
        "line\nbreak\r\ttab",
        closer + " escaped = 1 --",
        "\"" + closer + ",[" + std::string(57, '=') + "[",
        "caf\xc3\xa9 \xff\xfe invalid",
        std::string("bell\x07 del\x7f [[x]] 93\\0939"),
        "",
    };
    tResourceMonitorNotifications records;
    // Runs from 0 to 7 over the eight names: modulo 6 the actions are 0 to 5, then 0 and 1, and
    // odd numbers are marked as directories. Braced initialisers are evaluated left to right, so
    // both fields see the same number.
    int action = 0;
    for (const std::string& name : names)
        records.push_back({"dom\"ain]]", name, -1700000000, 1234567890123, action % 2 == 1, action++ % 6});
    size_t batches = 0;
    const std::vector<cReadNotification> back = evaluate(monitorNotificationText(records), batches);
    EXPECT_EQ(batches, 1u);
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(sameNotification(back[i], records[i])) << i << ": " << back[i].name;
}

TEST(MonitorNotificationText, BatchesHold4095ThenEvery4096)
{
    // No records still give one batch with an empty table, not an empty text.
    const std::string empty = "{\n[" + std::string(57, '=') + "[{\n}]" + std::string(57, '=') + "]\n}";
    EXPECT_EQ(monitorNotificationText({}), empty);

    // The counts sit on the edges: 4095 records fill the first batch, one more opens a second, and
    // 8192 split into 4095, 4096 and 1.
    for (const auto& [count, expectedBatches, lastBatch] :
         std::vector<std::tuple<size_t, size_t, size_t>>{{4095, 1, 4095}, {4096, 2, 1}, {4095 + 4096 + 1, 3, 1}}) {
        tResourceMonitorNotifications records(count, {"d", "n", 1, 2, false, 1});
        size_t batches = 0;
        const std::string text = monitorNotificationText(records);
        EXPECT_EQ(evaluate(text, batches).size(), count);
        EXPECT_EQ(batches, expectedBatches) << count;
        // The records of the last batch follow its opening bracket.
        const std::string opener = "[" + std::string(57, '=') + "[{\n";
        // The last opener in the text starts the last batch, so counting "{domain=" from there
        // counts the records of that batch alone.
        const std::string tail = text.substr(text.rfind(opener));
        size_t records_in_tail = 0;
        for (size_t at = tail.find("{domain="); at != std::string::npos; at = tail.find("{domain=", at + 1))
            ++records_in_tail;
        EXPECT_EQ(records_in_tail, lastBatch) << count;
    }
}

} // namespace
} // namespace DravelTest
