#pragma once

// Fixed-capacity delay lines: the per-sample lines of the delay, pitch-shift and resonator effects, and the per-batch
// histories of the transient trigger. The capacity is allocated by setMaxLength (in prepare); the active length can
// then change without allocating. The cursor marks the oldest element, which is read and then overwritten, so a line
// of length n delays by n pushes. Owned by one block and used on its rendering thread. A user that changes the length
// on the audio path calls setLength, whose call of clear keeps a constructing line's elements.
//
// cFixedDelayLineBase holds plain data: its elements are zero-filled and assigned, never constructed or destroyed.
// cConstructingFixedDelayLine holds objects that own memory of their own (audio batches): they are constructed once
// per setMaxLength and keep their contents across length changes.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

template <typename T> class cFixedDelayLineBase
{
public:
    // A line of the given capacity (at least 1) as long as its capacity, silent.
    explicit cFixedDelayLineBase(int capacity = 1) : fCapacity(std::max(1, capacity)), fLength(fCapacity)
    {
        static_assert(std::is_trivially_destructible_v<T> && std::is_standard_layout_v<T>,
                      "a plain line's elements are zero bytes that are assigned, never constructed or destroyed");
        fArray = allocateZeroed(fCapacity);
        fEnd = fArray + fLength - 1;
        fCursor = fArray;
    }
    virtual ~cFixedDelayLineBase() { freeZeroed(fArray, fCapacity); }
    cFixedDelayLineBase(const cFixedDelayLineBase&) = delete;
    cFixedDelayLineBase& operator=(const cFixedDelayLineBase&) = delete;

    // New storage of max(1, n) elements; the previous length is kept where it fits, and the line is cleared.
    virtual void setMaxLength(int n)
    {
        const int capacity = std::max(1, n);
        // Allocated before the old storage goes, so a failed allocation leaves the line as it was.
        T* fresh = allocateZeroed(capacity);
        freeZeroed(fArray, fCapacity);
        fArray = fresh;
        fCapacity = capacity;
        setLength(fLength);
    }
    // length = n clamped to 1..capacity; the cursor returns to the start and the line is cleared.
    virtual void setLength(int n)
    {
        fLength = std::min(std::max(1, n), fCapacity);
        fCursor = fArray;
        fEnd = fArray + fLength - 1;
        clear();
    }
    // Zero bytes over the active length only; elements beyond it keep what they held.
    virtual void clear() { std::memset(static_cast<void*>(fArray), 0, static_cast<size_t>(fLength) * sizeof(T)); }

    int capacity() const { return fCapacity; }
    int length() const { return fLength; }

    // The oldest element: the one stored `length` pushes ago, the delayed output, read before it is overwritten.
    T& front() { return *fCursor; }
    const T& front() const { return *fCursor; }
    // Moves past the oldest element, which the caller has just replaced in place.
    void advance() { fCursor = fCursor == fEnd ? fArray : fCursor + 1; }
    // Stores x over the oldest element and moves on.
    void push(const T& x) requires std::is_copy_assignable_v<T>
    {
        *fCursor = x;
        advance();
    }
    // The element k pushes back: 1 the newest, `length` the oldest (k in 1..length).
    const T& stepsBack(int k) const
    {
        const T* at = fCursor - k;
        return at < fArray ? at[fLength] : *at;
    }
    T& stepsBack(int k) { return const_cast<T&>(std::as_const(*this).stepsBack(k)); }
    // Delays x by the line's length.
    T tick(const T& x) requires std::is_copy_assignable_v<T>
    {
        const T out = *fCursor;
        push(x);
        return out;
    }
    // The n elements from `offset` places past the cursor on, oldest first, without moving (offset + n at most the
    // length).
    void peek(int offset, T* out, int n) const requires std::is_copy_assignable_v<T>
    {
        const T* from = fCursor + offset;
        if (from > fEnd)
            from -= fLength;
        const int first = std::min(n, static_cast<int>(fEnd - from) + 1);
        std::copy_n(from, first, out);
        std::copy_n(fArray, n - first, out + first);
    }
    // What n calls of push do.
    void pushBlock(const T* x, int n) requires std::is_copy_assignable_v<T>
    {
        if (n > fLength) {
            // Only the last `length` elements stay.
            const int skip = n - fLength;
            fCursor = fArray + (static_cast<int>(fCursor - fArray) + skip) % fLength;
            x += skip;
            n = fLength;
        }
        const int first = std::min(n, static_cast<int>(fEnd - fCursor) + 1);
        std::copy_n(x, first, fCursor);
        std::copy_n(x + first, n - first, fArray);
        fCursor = first < n ? fArray + (n - first) : fCursor + n;
        if (fCursor > fEnd)
            fCursor = fArray;
    }

protected:
    struct cNoStorage
    {};
    // For a subclass that makes its own storage: no storage yet, the length to keep once it has some.
    cFixedDelayLineBase(cNoStorage, int length) : fCapacity(0), fLength(std::max(1, length)) {}

    int fCapacity = 1;
    int fLength = 1;
    T* fArray = nullptr;
    T* fEnd = nullptr; // the last element of the active length
    T* fCursor = nullptr;

private:
    // From this size on a line's storage is mapped. Lines sized for seconds of audio mostly run far shorter: the
    // system hands out zero pages that cost nothing until an element is written to them.
    static constexpr size_t kMappedBytes = size_t{1} << 16;

    static T* allocateZeroed(int n)
    {
        const size_t bytes = static_cast<size_t>(n) * sizeof(T);
        void* memory;
        if (bytes >= kMappedBytes) {
            memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            memory = std::calloc(static_cast<size_t>(n), sizeof(T));
            if (memory == nullptr)
                throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }
    static void freeZeroed(T* memory, int n)
    {
        const size_t bytes = static_cast<size_t>(n) * sizeof(T);
        if (memory == nullptr)
            return;
        if (bytes >= kMappedBytes)
            munmap(memory, bytes);
        else
            std::free(memory);
    }
};

// A line of objects that own memory of their own: default-constructed by setMaxLength, destroyed with the storage.
// clear leaves them as they are, so each keeps its contents and allocations across setLength.
template <typename T> class cConstructingFixedDelayLine : public cFixedDelayLineBase<T>
{
    using tBase = cFixedDelayLineBase<T>;

public:
    explicit cConstructingFixedDelayLine(int capacity = 1) : tBase(typename tBase::cNoStorage{}, capacity)
    {
        setMaxLength(capacity);
    }
    ~cConstructingFixedDelayLine() override
    {
        delete[] this->fArray;
        this->fArray = nullptr;
    }

    void setMaxLength(int n) override
    {
        const int capacity = std::max(1, n);
        T* fresh = new T[static_cast<size_t>(capacity)];
        delete[] this->fArray;
        this->fArray = fresh;
        this->fCapacity = capacity;
        this->setLength(this->fLength);
    }
    void clear() override {}
};

extern template class cFixedDelayLineBase<float>;
extern template class cFixedDelayLineBase<int>;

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
    void setMaxLength(int n) override;
    // Also clears the all-pass state.
    void clear() override;
    // Sets the length to the whole part of delay (at least 1; capacity - 1 when delay is not below the capacity).
    // Only a changed length restarts the line empty. Whole samples only: fractional and fadeLength are accepted
    // for the callers' sake and change nothing. A delay that is no number keeps the length.
    void setDelay(bool fractional, int fadeLength, float delay);
};
