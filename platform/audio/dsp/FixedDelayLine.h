#pragma once

// Fixed-capacity delay lines of the delay, pitch-shift and resonator effects. The capacity is allocated by resize
// (in prepare); the active length can then change without allocating. The cursor marks the oldest sample, which
// is read and then overwritten, so a line of length n delays by n samples. Owned by one block and used on its
// rendering thread.

#include <algorithm>
#include <cstddef>
#include <memory>

template <typename T> class cFixedDelayLineBase
{
public:
    // A line of the given capacity (at least 1) as long as its capacity, silent.
    explicit cFixedDelayLineBase(int capacity = 1);
    virtual ~cFixedDelayLineBase() = default;
    cFixedDelayLineBase(const cFixedDelayLineBase&) = delete;
    cFixedDelayLineBase& operator=(const cFixedDelayLineBase&) = delete;

    // New memory of max(1, n) samples; the previous length is kept where it fits, and the line is cleared.
    virtual void resize(int n);
    // length = n clamped to 1..capacity; the cursor returns to the start and the line is cleared.
    virtual void setLength(int n);
    // Zeroes the active length.
    virtual void clear();

    int capacity() const { return fCapacity; }
    int length() const { return fLength; }

    // The oldest sample: the one stored `length` samples ago.
    T front() const { return *fCursor; }
    // Overwrites the oldest sample and moves on.
    void push(T x)
    {
        *fCursor = x;
        fCursor = fCursor == fEnd ? fArray.get() : fCursor + 1;
    }
    // Delays x by the line's length.
    T tick(T x)
    {
        const T out = *fCursor;
        push(x);
        return out;
    }
    // The n samples from `offset` places past the cursor on, oldest first, without moving (offset + n at most the
    // length).
    void peek(int offset, T* out, int n) const
    {
        const T* from = fCursor + offset;
        if (from > fEnd)
            from -= fLength;
        const int first = std::min(n, static_cast<int>(fEnd - from) + 1);
        std::copy_n(from, first, out);
        std::copy_n(fArray.get(), n - first, out + first);
    }
    // What n calls of push do.
    void pushBlock(const T* x, int n)
    {
        if (n > fLength) {
            // Only the last `length` samples stay.
            const int skip = n - fLength;
            fCursor = fArray.get() + (static_cast<int>(fCursor - fArray.get()) + skip) % fLength;
            x += skip;
            n = fLength;
        }
        const int first = std::min(n, static_cast<int>(fEnd - fCursor) + 1);
        std::copy_n(x, first, fCursor);
        std::copy_n(x + first, n - first, fArray.get());
        fCursor = first < n ? fArray.get() + (n - first) : fCursor + n;
        if (fCursor > fEnd)
            fCursor = fArray.get();
    }

protected:
    // Zeroed memory. Lines sized for seconds of audio mostly run far shorter: large ones take fresh pages from the
    // system, which read as zeros and cost nothing until a sample is written to them.
    struct cFreeMemory
    {
        size_t fBytes = 0;
        void operator()(T* memory) const;
    };
    using tMemory = std::unique_ptr<T[], cFreeMemory>;
    static tMemory allocateZeroed(int n);

    int fCapacity = 1;
    int fLength = 1;
    tMemory fArray;
    T* fEnd = nullptr; // the last element of the active length
    T* fCursor = nullptr;
};

extern template class cFixedDelayLineBase<float>;

// The float line with the state of a first-order all-pass, which the resonators use for fractional tuning: they
// compute the fraction and coefficient and run the all-pass step themselves. Other users leave those fields be.
class cFixedDelayLine : public cFixedDelayLineBase<float>
{
public:
    float allpassInput = 0.0f;  // the previous line output fed to the all-pass
    float allpassOutput = 0.0f; // the previous all-pass output
    float fraction = -1.0f;     // -1: not tuned yet
    float allpassCoefficient = 1.0f;

    using cFixedDelayLineBase<float>::cFixedDelayLineBase;

    // As the base's; a line that was tuned to a fraction is left untuned (fraction 0, coefficient 1).
    void resize(int n) override;
    // Also clears the all-pass state.
    void clear() override;
    // Sets the length to the whole part of delay (at least 1; capacity - 1 when delay is not below the capacity).
    // Only a changed length restarts the line empty. Whole samples only: fractional and fadeLength are accepted
    // for the callers' sake and change nothing. A delay that is no number keeps the length.
    void setDelay(bool fractional, int fadeLength, float delay);
};
