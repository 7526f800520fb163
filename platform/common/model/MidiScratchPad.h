#pragma once
// The MIDI scratch pad of a store: a lock-free FIFO of 8-byte event records (a 32-bit time, then the status byte,
// two data bytes and a spare byte) through which the audio side hands recorded MIDI to the window's idle
// processing. Several producers and consumers may use it at once; it never blocks and never allocates.

#include "platform/common/model/cLockFreeFifo.h"

#include <cstdint>
#include <memory>

namespace Model {

class iMidiScratchPad
{
public:
    // Discards every item available now; returns how many.
    virtual int clear() = 0;
    // Copies one 8-byte item in; 1 when queued, 0 when the pad is full.
    virtual int push(const void* item) = 0;
    // Copies count 8-byte items in, in order; returns how many were queued (those that do not fit are dropped).
    // One queue operation for all of them, for a producer that has a batch at hand.
    virtual int push(const void* items, int count) = 0;
    // Copies the oldest item out; false, leaving item untouched, when the pad is empty.
    virtual bool pop(void* item) = 0;
    virtual int getCount() = 0;

protected:
    // Owners hold the pad through a shared pointer that deletes the implementation.
    ~iMidiScratchPad() = default;
};

class cMidiScratchPad final : public iMidiScratchPad
{
public:
    static constexpr int kCapacity = 32768;

    int clear() override;
    int push(const void* item) override;
    int push(const void* items, int count) override;
    bool pop(void* item) override;
    int getCount() override;

private:
    cLockFreeFifo<uint64_t> fFifo{kCapacity};
};

} // namespace Model
