/*
 * Holds the single definition behind the header's extern declaration of the queue.
 */
#include "dravel/DravelInstance/CommandLines.h"

std::deque<std::string> gCommandLines;
