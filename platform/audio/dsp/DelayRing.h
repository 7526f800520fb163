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

private:
    std::vector<float> fData = std::vector<float>(2, 0.0f);
    int fMask = 1;
    int fWrite = 0;
};
