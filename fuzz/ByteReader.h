#pragma once

// A fuzz input read one byte at a time; past its end every byte reads 0.

#include <cstddef>
#include <cstdint>

class FuzzByteReader
{
public:
    FuzzByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }
    int byte() { return at < size ? data[at++] : 0; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};
