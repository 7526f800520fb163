#include "helpertool/HelperToolLog.h"

#include "helpertool/protocol/HelperMessage.h"

#include <cstdint>

#include <syslog.h>
#include <unicode/uchar.h>

namespace HelperTool {

namespace {

void appendHex(std::string& to, uint32_t value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        to += kHex[(value >> shift) & 0xF];
}

// Characters a reader does not see as themselves: controls (some viewer takes them as the end of a line or a
// terminal command), format characters (bidi marks that show a line in another order than it was written, zero
// widths, tags), line and paragraph separators, private-use and unassigned code points, and variation selectors.
// ICU's character data decides, so that a newer Unicode needs no list here.
bool isInvisible(uint32_t code)
{
    const auto character = static_cast<UChar32>(code);
    switch (u_charType(character)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return true;
    default:
        return u_hasBinaryProperty(character, UCHAR_VARIATION_SELECTOR) != 0;
    }
}

} // namespace

std::string escapeControlCharacters(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = HelperProtocol::utf8SequenceAt(text, at, code);
        if (length == 1 && code == '\\') {
            escaped += "\\\\";
        } else if (length > 0 && !isInvisible(code)) {
            escaped.append(text, at, length);
        } else if (length > 1) {
            escaped += code <= 0xFFFF ? "\\u" : "\\U";
            appendHex(escaped, code, code <= 0xFFFF ? 4 : 8);
        } else if (code == '\n' && length == 1) {
            escaped += "\\n";
        } else if (code == '\r' && length == 1) {
            escaped += "\\r";
        } else if (code == '\t' && length == 1) {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            appendHex(escaped, static_cast<unsigned char>(text[at]), 2);
        }
        at += length > 0 ? length : 1;
    }
    return escaped;
}

namespace {

// Known by its type, so that a sink wrapped twice (the service's own and the tool's syslog) escapes once: escaping
// an escaped line again would double its backslashes.
struct cEscapingSink
{
    tLogSink sink;
    void operator()(int priority, const std::string& text) const { sink(priority, escapeControlCharacters(text)); }
};

} // namespace

tLogSink escapingSink(tLogSink sink)
{
    if (sink.target<cEscapingSink>() != nullptr)
        return sink;
    return cEscapingSink{std::move(sink)};
}

tLogSink syslogSink(bool alsoToStandardError)
{
    if (alsoToStandardError)
        openlog(nullptr, LOG_PERROR, LOG_USER);
    return escapingSink([](int priority, const std::string& text) { syslog(priority, "%s", text.c_str()); });
}

} // namespace HelperTool
