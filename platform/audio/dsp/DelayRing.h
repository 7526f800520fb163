#pragma once

// The delay memory of the modulation effects: a ring of floats whose length is a power of two, so that the write
// index and every read wrap by masking and no read, whatever delay a modulated time asks for, leaves the ring.
// Allocated in a block's constructor or prepare, never while processing; owned by the rendering thread.

#include <algorithm>
#include <cstddef>
#include <vector>

class cDelayRing
{
public:
    // The smallest power of two that holds neededLength, and at least 2 (a needed length beyond 2^30 is taken as
    // 2^30). The ring starts silent.
    void allocate(int neededLength)
    {
        int size = 2;
        while (size < neededLength && size < (1 << 30)) {
            size <<= 1;
        }
        fData.assign(static_cast<size_t>(size), 0.0f);
        fMask = size - 1;
        fWrite = 0;
    }

    void clear() { std::fill(fData.begin(), fData.end(), 0.0f); }

    int size() const { return fMask + 1; }

    void write(float x)
    {
        fData[static_cast<size_t>(fWrite)] = x;
        fWrite = (fWrite + 1) & fMask;
    }

    // The sample written `delay` writes ago (1 is the last one); any delay wraps into the ring.
    float read(int delay) const { return fData[static_cast<size_t>((fWrite - delay) & fMask)]; }

    // The ring `delay` samples before the one written last (0 is that sample), between whole samples by four-point
    // Catmull-Rom (third-order Hermite): it also reads one sample newer and two older than the whole delay, so
    // callers keep delay within 1 .. size - 4.
    float readCatmullRom(float delay) const
    {
        const int n = static_cast<int>(delay);
        const float u = delay - static_cast<float>(n);
        const float y0 = read(n + 1);
        const float y1 = read(n + 2);
        const float ym1 = read(n);
        const float y2 = read(n + 3);
        return y0 + u * 0.5f *
                        ((y1 - ym1) +
                         u * ((4.0f * y1 + 2.0f * ym1 - 5.0f * y0 - y2) + u * (3.0f * y0 + y2 - 3.0f * y1 - ym1)));
    }

    // The same position, linearly between its whole sample and the older one.
    float readLinear(float delay) const
    {
        const int n = static_cast<int>(delay);
        const float u = delay - static_cast<float>(n);
        const float y0 = read(n + 1);
        return y0 + u * (read(n + 2) - y0);
    }

private:
    std::vector<float> fData = std::vector<float>(2, 0.0f);
    int fMask = 1;
    int fWrite = 0;
};
