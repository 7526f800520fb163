#pragma once
// Trace lines of threads that must not wait (the render thread): part of the trace facility of LogUtils.h, which
// implements it.

namespace QIM {

// Marks the lines the constructing thread traces while it lives as the lines of a thread that must not wait:
// they go into a fixed, preallocated lock-free queue instead of being written (no lock, no allocation), and a
// thread that may wait writes them out with their original time, thread and contexts: the writer thread, the next
// trace call of any other thread, or writeQueuedTraces. A full queue (64 lines) drops further lines, and so does a
// thread that finds another one putting a line in at that moment; their number is reported when the queue is
// written out. Lines longer than 639 bytes are cut.
class cQueuedTraceScope
{
public:
    cQueuedTraceScope() noexcept;
    ~cQueuedTraceScope();
    cQueuedTraceScope(const cQueuedTraceScope&) = delete;
    cQueuedTraceScope& operator=(const cQueuedTraceScope&) = delete;
};

// Writes out the queued lines now; nothing inside a cQueuedTraceScope.
void writeQueuedTraces();
// Starts, once per process, the thread that writes queued lines out every 20 ms. Call it where waiting is allowed,
// before the threads that queue lines run.
void startQueuedTraceWriter();

} // namespace QIM
