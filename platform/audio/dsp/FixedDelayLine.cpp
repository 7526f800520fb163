#include "platform/audio/dsp/FixedDelayLine.h"

#include "platform/audio/dsp/SaturatingInt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace {

// From this size on a line's memory is mapped: the system hands out zero pages and fills them only when touched.
constexpr size_t kMappedBytes = size_t{1} << 16;

} // namespace

template <typename T> void cFixedDelayLineBase<T>::cFreeMemory::operator()(T* memory) const
{
    if (fBytes >= kMappedBytes)
        munmap(memory, fBytes);
    else
        std::free(memory);
}

template <typename T> typename cFixedDelayLineBase<T>::tMemory cFixedDelayLineBase<T>::allocateZeroed(int n)
{
    static_assert(std::is_arithmetic_v<T>, "zeroed bytes must be a value of T");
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
    return tMemory(static_cast<T*>(memory), cFreeMemory{bytes});
}

template <typename T>
cFixedDelayLineBase<T>::cFixedDelayLineBase(int capacity)
    : fCapacity(std::max(1, capacity)), fLength(fCapacity), fArray(allocateZeroed(fCapacity))
{
    fEnd = fArray.get() + fLength - 1;
    fCursor = fArray.get();
}

template <typename T> void cFixedDelayLineBase<T>::resize(int n)
{
    const int previous = fLength;
    const int capacity = std::max(1, n);
    // Allocated before the old memory goes, so a failed allocation leaves the line as it was.
    tMemory fresh = allocateZeroed(capacity);
    fArray = std::move(fresh);
    fCapacity = capacity;
    setLength(previous);
}

template <typename T> void cFixedDelayLineBase<T>::setLength(int n)
{
    fLength = std::min(std::max(1, n), fCapacity);
    fCursor = fArray.get();
    fEnd = fArray.get() + fLength - 1;
    clear();
}

template <typename T> void cFixedDelayLineBase<T>::clear()
{
    std::fill_n(fArray.get(), fLength, T{});
}

template class cFixedDelayLineBase<float>;

void cFixedDelayLine::resize(int n)
{
    cFixedDelayLineBase<float>::resize(n);
    if (fraction != 0.0f) {
        fraction = 0.0f;
        allpassCoefficient = 1.0f;
    }
}

void cFixedDelayLine::clear()
{
    cFixedDelayLineBase<float>::clear();
    allpassInput = 0.0f;
    allpassOutput = 0.0f;
}

void cFixedDelayLine::setDelay(bool, int, float delay)
{
    if (std::isnan(delay)) {
        return;
    }
    const int target =
        delay < static_cast<float>(fCapacity) ? std::max(1, saturatingInt(delay, 1)) : std::max(1, fCapacity - 1);
    if (target != fLength) {
        setLength(target);
    }
}
