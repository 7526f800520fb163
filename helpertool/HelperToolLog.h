#pragma once
// The tool's log. Every line goes through one sink: syslog in the tool (journald keeps it), a capture in tests.

#include "helpertool/HelperToolStart.h"

#include <string>

namespace HelperTool {

// syslog with the default identity; alsoToStandardError copies every line there (the test variant's stderr is
// what process-level tests read).
tLogSink syslogSink(bool alsoToStandardError);

} // namespace HelperTool
