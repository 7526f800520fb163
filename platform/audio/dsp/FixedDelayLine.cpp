#include "platform/audio/dsp/FixedDelayLine.h"

#include "platform/audio/dsp/SaturatingInt.h"

#include <algorithm>
#include <cmath>

template <typename T>
cFixedDelayLineBase<T>::cFixedDelayLineBase(int capacity)
    : fCapacity(std::max(1, capacity)), fLength(fCapacity), fArray(std::make_unique<T[]>(fCapacity))
{
    fEnd = fArray.get() + fLength - 1;
    fCursor = fArray.get();
}

template <typename T> void cFixedDelayLineBase<T>::resize(int n)
{
    const int previous = fLength;
    const int capacity = std::max(1, n);
    // Allocated before the old memory goes, so a failed allocation leaves the line as it was.
    auto fresh = std::make_unique<T[]>(capacity);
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
