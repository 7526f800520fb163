#pragma once
// The tool's log. Every line goes through one sink: syslog in the tool (journald keeps it), a capture in tests.

#include "helpertool/HelperToolStart.h"

#include <string>

namespace HelperTool {

// text with what a reader would not see as itself shown, so that text from a client can neither end a log line,
// begin one of its own, nor hide or reorder a part of it in any viewer, and every line reads back as exactly one
// text: a backslash as "\\" (so that no text's own characters read as an escape), "\n", "\r", "\t", every other byte
// below 0x20 and DEL as "\xNN" (two upper-case hex digits); every other character of the Unicode general categories Cc,
// Cf, Zl, Zp, Co and Cn, and every variation selector, as ICU's character data has them, as "\uNNNN" (four
// upper-case hex digits) or, past U+FFFF, "\UNNNNNNNN" (eight); each byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included) as "\xNN". Other characters are kept.
std::string escapeControlCharacters(const std::string& text);

// sink with every line escaped as above, once: a sink made here is returned as it is.
tLogSink escapingSink(tLogSink sink);

// syslog with the default identity, lines escaped; alsoToStandardError copies every line there (the test
// variant's stderr is what process-level tests read).
tLogSink syslogSink(bool alsoToStandardError);

} // namespace HelperTool
