#pragma once
// The process's own connection to the X server, opened on first use and only when $DISPLAY is set. Xlib is
// not thread-safe here: every use of the connection happens under x11DisplayLock().

#include <mutex>

struct _XDisplay;

namespace QIM::Linux {

std::mutex& x11DisplayLock();
// Null when there is no display; a failed open is not retried. Call with x11DisplayLock() held.
_XDisplay* x11Display();

} // namespace QIM::Linux
