#pragma once
// A byte source over bytes in memory for the WAV reader's tests, fuzz target and benchmark: it keeps a reference
// to the bytes, remembers the largest read it was asked for, and refuses a read outside them with
// std::out_of_range, as a stream refuses to read past its end.

#include "platform/audio/KDShared/WAVReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace DravelTest {

class cMemoryByteReader : public VemiAudioFiles::ByteReader
{
public:
    cMemoryByteReader(const unsigned char* bytes, size_t size) : fBytes(bytes), fSize(size) {}

    void read(int offset, int size, void* buffer) override
    {
        fLargestRead = std::max(fLargestRead, size);
        if (offset < 0 || size < 0 || uint64_t(offset) + uint64_t(size) > fSize)
            throw std::out_of_range("read past the end of the bytes");
        std::memcpy(buffer, fBytes + offset, size_t(size));
        if (fFirstOffset < 0)
            fFirstOffset = offset;
    }

    int largestRead() const { return fLargestRead; }
    // The offset of the first read since the last forget(); -1 when none.
    int firstOffset() const { return fFirstOffset; }
    void forget() { fFirstOffset = -1; }

private:
    const unsigned char* fBytes;
    size_t fSize;
    int fLargestRead = 0;
    int fFirstOffset = -1;
};

} // namespace DravelTest
