/*
 * Defines the process-wide queue of command-line strings, which starts out empty.
 */
#include "dravel/DravelStandalone/CommandLines.h"

std::deque<std::string> gCommandLines;
