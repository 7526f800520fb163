// Names from watched folders are outside data: whatever the records, the notification text evaluates in Lua to
// exactly the records' fields, and nothing in a name runs as code.

#include "dravel/DravelGUI/procs/MonitorNotificationText.h"
#include "fuzz/ByteReader.h"
#include "tests/support/MonitorTextReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A text up to a NUL byte or the end.
std::string part(FuzzByteReader& in)
{
    std::string text;
    while (in.more()) {
        const int c = in.byte();
        if (c == 0)
            break;
        text += static_cast<char>(c);
    }
    return text;
}

int64_t number(FuzzByteReader& in)
{
    // Within 2^53 either way: the scripts read the numbers as doubles.
    uint64_t value = 0;
    for (int i = 0; i < 7; ++i)
        value = value << 8 | static_cast<uint64_t>(in.byte());
    const auto magnitude = static_cast<int64_t>(value & ((uint64_t(1) << 52) - 1));
    return value >> 52 & 1 ? -magnitude : magnitude;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    FuzzByteReader in(data, size);
    tResourceMonitorNotifications records;
    while (in.more()) {
        cResourceMonitorNotification n;
        n.domain = part(in);
        n.name = part(in);
        n.time = number(in);
        n.size = std::abs(number(in));
        const int flags = in.byte();
        n.isDir = flags & 1;
        n.action = (flags >> 1) % 6;
        records.push_back(std::move(n));
    }
    const std::string text = monitorNotificationText(records);
    std::vector<DravelTest::cReadNotification> back;
    size_t batches = 0;
    std::string error;
    if (!DravelTest::readMonitorText(text, back, batches, error) || back.size() != records.size())
        std::abort();
    for (size_t i = 0; i < records.size(); ++i) {
        const DravelTest::cReadNotification& read = back[i];
        const cResourceMonitorNotification& written = records[i];
        if (read.domain != written.domain || read.name != written.name || read.time != written.time ||
            read.size != written.size || read.isDir != written.isDir ||
            read.action != monitorActionName(written.action))
            std::abort();
    }
    return 0;
}
