#include "helpertool/HelperToolLog.h"

#include <syslog.h>

namespace HelperTool {

std::string escapeControlCharacters(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

tLogSink escapingSink(tLogSink sink)
{
    return [sink = std::move(sink)](int priority, const std::string& text) {
        sink(priority, escapeControlCharacters(text));
    };
}

tLogSink syslogSink(bool alsoToStandardError)
{
    if (alsoToStandardError)
        openlog(nullptr, LOG_PERROR, LOG_USER);
    return escapingSink([](int priority, const std::string& text) { syslog(priority, "%s", text.c_str()); });
}

} // namespace HelperTool
