/*
 * Lets one writer and many readers share the ring of lines without a lock. Both sides first pin
 * the cell's live buffer, so it cannot be taken for free while in use, then move the text byte by
 * byte and unpin. The cell's sequence number, raised once before and once after a write, tells a
 * reader whether its copy is whole.
 */
#include "dravel/DravelInstance/TraceTextLines.h"

#include "platform/common/VemiThreads.h"

cTraceTextLine gGlobalTraceTextLines[kTraceTextLineCount];
volatile int gGlobalTraceTextLineCounter = 0;

namespace {

using VemiThreads::AtomicInt;

// Pins the cell's live buffer and returns its index.
int pinCurrent(cTraceTextLine& cell)
{
    for (;;) {
        const int index = __atomic_load_n(&cell.current, __ATOMIC_SEQ_CST);
        const int count = __atomic_load_n(&cell.pins[index], __ATOMIC_SEQ_CST);
        // Below 2 the buffer is not the live one, so current has to be read again.
        if (count < 2)
            continue;
        // Fails if another thread changed the count since it was read; the loop then starts over
        // with fresh values.
        if (AtomicInt::swapIfEqual(&cell.pins[index], count, count + 1))
            return index;
    }
}

void unpin(cTraceTextLine& cell, int index)
{
    // A count left at 1 means the buffer was retired while pinned: it is free again.
    if (AtomicInt::decrement(&cell.pins[index]) == 1)
        AtomicInt::assign(&cell.pins[index], 0);
}

// Bounds the time a reader spends on a busy cell; the last copy is kept as it is.
constexpr int kReadAttempts = 4;

} // namespace

void traceTextHook(const char* line, void* /*context*/)
{
    const int n = AtomicInt::increment(&gGlobalTraceTextLineCounter);
    // n = 1 gives cell 0, n = 12 cell 11 and n = 13 cell 0 again. The unsigned arithmetic keeps
    // the index in range even if n is negative after an overflow.
    cTraceTextLine& cell = gGlobalTraceTextLines[(static_cast<unsigned>(n) - 1u) % kTraceTextLineCount];
    const int index = pinCurrent(cell);
    std::atomic<char>* buffer = cell.buffers[index];

    const unsigned sequence = cell.sequence.load(std::memory_order_relaxed);
    cell.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Orders the odd number before the bytes: a reader that picks up a new byte also finds the
    // sequence changed.
    std::atomic_thread_fence(std::memory_order_release);
    int length = 0;
    // Keeps the first line only, cut to 4095 characters to leave room for the NUL.
    while (length < cTraceTextLine::kBufferSize - 1 && line[length] != '\0' && line[length] != '\r' &&
           line[length] != '\n') {
        buffer[length].store(line[length], std::memory_order_relaxed);
        ++length;
    }
    buffer[length].store('\0', std::memory_order_relaxed);
    cell.sequence.store(sequence + 2, std::memory_order_release);

    unpin(cell, index);
}

void copyTraceTextLine(int cell, char* out)
{
    cTraceTextLine& c = gGlobalTraceTextLines[cell];
    const int index = pinCurrent(c);
    const std::atomic<char>* buffer = c.buffers[index];
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const unsigned before = c.sequence.load(std::memory_order_acquire);
        int i = 0;
        for (; i < cTraceTextLine::kBufferSize - 1; ++i) {
            out[i] = buffer[i].load(std::memory_order_relaxed);
            if (out[i] == '\0')
                break;
        }
        out[i] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        // A copy counts as whole if the number was even and has not moved: 6 before and 6 after is
        // accepted, 7 before or 8 after means another try.
        if ((before & 1u) == 0 && c.sequence.load(std::memory_order_relaxed) == before)
            break;
    }
    unpin(c, index);
}

std::string readTraceTextLine(int cell)
{
    std::string text(cTraceTextLine::kBufferSize, '\0');
    copyTraceTextLine(cell, text.data());
    text.resize(text.find('\0'));
    return text;
}
