#pragma once
// The process-wide queue of command lines (UTF-8): the application's own, those of later launches and opened
// URLs, and broadcast messages go in at the back; each idle pass of the GUI window takes one from the front.
// Every push and pop happens on the message thread, so the queue has no lock.

#include <deque>
#include <string>

extern std::deque<std::string> gCommandLines;
