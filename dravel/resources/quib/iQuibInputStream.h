#pragma once
// The family of streams that every byte of a Quib archive is read through: a stream over the physical file,
// windows onto parts of another stream, layers that check a CRC-32 or undo scrambling, and a composite stream that
// stacks the layers its data names. Every operation reads fully or throws an engine exception: there are no short
// reads. Windows and layers keep no position of their own; positions live per thread in the file stream.

#include <cstdint>
#include <string>

class iQuibInputStream
{
public:
    virtual int64_t GetSize() = 0;
    virtual int64_t GetPosition() = 0;
    virtual std::string GetPhysicalFile() = 0;
    // The offset in the physical file at which the next sequential read would read.
    virtual int64_t GetAbsolutePosition() = 0;
    virtual void Seek(int64_t position) = 0;
    virtual void Read(int64_t count, uint8_t* destination) = 0;
    // Uses and moves no sequential position.
    virtual void ReadRandom(int64_t position, int64_t count, uint8_t* destination) = 0;
    virtual ~iQuibInputStream() = default;
};

namespace QuibRange {
// Whether [position, position + count) lies within [0, size), written so that no sum can overflow: positions and
// counts come from downloaded archives.
inline bool within(int64_t position, int64_t count, int64_t size)
{
    return position >= 0 && count >= 0 && position <= size && count <= size - position;
}
} // namespace QuibRange
