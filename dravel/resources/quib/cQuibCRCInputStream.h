#pragma once
// A layer whose parent ends with the CRC-32 (little-endian) of the bytes before it. The running CRC covers the
// bytes [0, mark) in order; the comparison happens when a read reaches the last byte, or at construction with
// checkAtOpen. Mark and running CRC belong to the object: one thread reads such a stream at a time, from its
// start without skipping forward.

#include "dravel/resources/quib/cQuibPartialInputStream.h"

class cQuibCRCInputStream : public cQuibPartialInputStream
{
public:
    cQuibCRCInputStream(iQuibInputStream& parent, bool checkAtOpen);

    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;

private:
    int64_t fMark = 0;
    uint32_t fRunningCRC = 0;
};
