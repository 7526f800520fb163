#pragma once
// The ring of the twelve newest trace lines that big-debug tracing keeps for the GUI window to show. The trace
// hook writes one cell per line; readers copy a cell without the trace lock. A reader may copy a cell while it is
// being written, so the bytes are moved with atomic operations and each cell carries a sequence number (odd while
// a write is in progress) that the reader checks and retries on; a line torn by a writer that keeps overtaking the
// reader may still show once.

#include <atomic>
#include <cstddef>
#include <string>

struct cTraceTextLine
{
    static constexpr int kBufferCount = 2;
    static constexpr int kBufferSize = 4096;

    // Each buffer holds a NUL-terminated text; its last byte is never written.
    std::atomic<char> buffers[kBufferCount][kBufferSize] = {};
    // Changed only with compare-and-swap: 0 free, 2 or more live and pinned by (count - 2) users.
    volatile int pins[kBufferCount] = {2, 0};
    volatile int current = 0;
    // Even when the cell is at rest; a writer makes it odd for the time it writes.
    std::atomic<unsigned> sequence{0};
};

inline constexpr int kTraceTextLineCount = 12;
extern cTraceTextLine gGlobalTraceTextLines[kTraceTextLineCount];
// Lines written by the hook so far; changed only atomically.
extern volatile int gGlobalTraceTextLineCounter;

// The hook big-debug tracing installs with QIM::setTraceHook; context is not used. Called inside the trace lock,
// so calls never overlap; allocates nothing.
void traceTextHook(const char* line, void* context);

// Copies the text of cell (0 to 11) into out, which must hold cTraceTextLine::kBufferSize bytes. Any thread.
void copyTraceTextLine(int cell, char* out);
std::string readTraceTextLine(int cell);
