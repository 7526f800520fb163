#pragma once
// The tool's log. Every line goes through one sink: syslog in the tool (journald keeps it), a capture in tests.

#include "helpertool/HelperToolStart.h"

#include <string>

namespace HelperTool {

// text with its control characters shown, so that text from a client can neither end a log line nor begin one
// of its own: "\n", "\r", "\t", and every other byte below 0x20 as "\xNN" (two upper-case hex digits). Other
// bytes, UTF-8 included, are kept.
std::string escapeControlCharacters(const std::string& text);

// sink with every line escaped as above.
tLogSink escapingSink(tLogSink sink);

// syslog with the default identity, lines escaped; alsoToStandardError copies every line there (the test
// variant's stderr is what process-level tests read).
tLogSink syslogSink(bool alsoToStandardError);

} // namespace HelperTool
