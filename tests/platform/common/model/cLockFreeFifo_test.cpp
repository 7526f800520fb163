/*
 * Checks a bounded first-in, first-out queue and the MIDI scratch pad, which takes 8-byte events
 * and holds 32768 of them. Pushes store as many items as fit and return that number, pops return
 * how many items they removed, and the tests compare both with the expected contents. Items are
 * mostly consecutive numbers, so a lost, repeated or reordered item shows up as a wrong value.
 * Everything runs on one thread: counting, order and wrap-around are covered, simultaneous access
 * is not.
 */
#include "platform/common/model/cLockFreeFifo.h"

#include "platform/common/model/MidiScratchPad.h"

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Returns n consecutive values from first on: sequence(10, 4) is 10, 11, 12, 13.
std::vector<uint64_t> sequence(uint64_t first, int n)
{
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(LockFreeFifo, PushesWhatFitsAndPopsInOrder)
{
    cLockFreeFifo<uint64_t> fifo(4);
    const auto items = sequence(10, 6);
    // Six items meet four cells: 10 to 13 are stored, 14 and 15 are not. The caller learns this
    // only from the return value.
    EXPECT_EQ(fifo.push(6, items.data()), 4);
    EXPECT_EQ(fifo.push(1, items.data()), 0);
    EXPECT_EQ(fifo.getCount(), 4);

    std::vector<uint64_t> out(10, 0);
    EXPECT_EQ(fifo.pop(10, out.data()), 4);
    EXPECT_EQ(std::vector<uint64_t>(out.begin(), out.begin() + 4), sequence(10, 4));
    EXPECT_EQ(fifo.pop(10, out.data()), 0);
    EXPECT_EQ(fifo.getCount(), 0);
}

TEST(LockFreeFifo, NonPositiveCountsMoveNothing)
{
    cLockFreeFifo<uint64_t> fifo(4);
    const auto items = sequence(1, 2);
    EXPECT_EQ(fifo.push(0, items.data()), 0);
    // A negative count is answered with 0, not with an error value.
    EXPECT_EQ(fifo.push(-3, items.data()), 0);
    ASSERT_EQ(fifo.push(2, items.data()), 2);
    uint64_t out = 0;
    EXPECT_EQ(fifo.pop(0, &out), 0);
    EXPECT_EQ(fifo.pop(-1, &out), 0);
    EXPECT_EQ(fifo.getCount(), 2);
}

TEST(LockFreeFifo, CapacityIsRoundedUpToAPowerOfTwo)
{
    // A request for 0 still yields one cell, 5 goes up to 8, and a power of two stays as it is.
    EXPECT_EQ(cLockFreeFifo<void*>(0).getCapacity(), 1);
    EXPECT_EQ(cLockFreeFifo<void*>(5).getCapacity(), 8);
    EXPECT_EQ(cLockFreeFifo<void*>(16384).getCapacity(), 16384);
}

// Batches that straddle the end of the buffer and the 2^32 wrap of all four counters, checked against a simple
// model of the queue.
TEST(LockFreeFifo, KeepsOrderAndCountsAcrossTheCounterWrap)
{
    // From 0 the counters never wrap in this test, from 0xFFFFFFF0 they wrap after 16 items, and
    // from 0xFFFFFFFF with the first one.
    for (uint32_t start : {0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        cLockFreeFifo<uint64_t> fifo(8);
        fifo.startCountersAt(start);
        uint64_t nextIn = 0, nextOut = 0;
        for (int round = 0; round < 200; ++round) {
            // Pushes ask for 1 to 7 items and pops for 1 to 5, on average 4 against 3. The queue
            // therefore runs full and partial pushes occur as well as complete ones.
            const int n = round % 7 + 1;
            const auto items = sequence(nextIn, n);
            const int room = 8 - static_cast<int>(nextIn - nextOut);
            const int pushed = fifo.push(n, items.data());
            ASSERT_EQ(pushed, std::min(n, room)) << "start " << start << " round " << round;
            // Only the stored items count, so the next batch begins with the first value that was
            // refused.
            nextIn += pushed;
            ASSERT_EQ(fifo.getCount(), static_cast<int>(nextIn - nextOut));

            std::vector<uint64_t> out(5);
            const int popped = fifo.pop(round % 5 + 1, out.data());
            ASSERT_EQ(popped, std::min<int>(round % 5 + 1, static_cast<int>(nextIn - nextOut)));
            for (int i = 0; i < popped; ++i)
                ASSERT_EQ(out[i], nextOut + i);
            nextOut += popped;
        }
        // The pops ask for 600 items in all (40 times 1+2+3+4+5). This bound catches a run in
        // which the queue agreed with the model but hardly moved anything.
        EXPECT_GT(nextOut, 400u);
    }
}

TEST(LockFreeFifo, PopWithoutDestinationDiscards)
{
    cLockFreeFifo<uint64_t> fifo(8);
    const auto items = sequence(1, 5);
    fifo.push(5, items.data());
    // A null destination still removes the items: 1 to 3 are skipped and the next pop yields 4.
    EXPECT_EQ(fifo.pop(3, nullptr), 3);
    uint64_t out = 0;
    ASSERT_EQ(fifo.pop(1, &out), 1);
    EXPECT_EQ(out, 4u);
}

TEST(LockFreeFifo, ByteItemsCrossTheBufferEnd)
{
    cLockFreeFifo<uint8_t> fifo(16);
    const std::vector<uint8_t> text{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    ASSERT_EQ(fifo.push(12, text.data()), 12);
    std::vector<uint8_t> out(12);
    ASSERT_EQ(fifo.pop(10, out.data()), 10);
    ASSERT_EQ(fifo.push(12, text.data()), 12); // cells 12..15, then 0..7
    // Takes the last two letters of the first push, so that the next pop of 12 returns the second
    // push alone, including its step over the buffer end.
    ASSERT_EQ(fifo.pop(2, out.data()), 2);
    ASSERT_EQ(fifo.pop(12, out.data()), 12);
    EXPECT_EQ(out, text);
}

TEST(LockFreeFifo, ResizeKeepsTheUnreadItemsInOrder)
{
    cLockFreeFifo<uint64_t> empty(1);
    empty.resize(8);
    EXPECT_EQ(empty.getCapacity(), 8);
    EXPECT_EQ(empty.getCount(), 0);
    const auto eight = sequence(0, 8);
    EXPECT_EQ(empty.push(8, eight.data()), 8);

    cLockFreeFifo<uint64_t> fifo(4);
    // The counters pass 2^32 after two of the four items, so the resize has to carry over unread
    // items from both sides of the wrap.
    fifo.startCountersAt(0xFFFFFFFEu);
    const auto items = sequence(1, 4);
    fifo.push(4, items.data());
    fifo.pop(1, nullptr);
    fifo.resize(16);
    EXPECT_EQ(fifo.getCapacity(), 16);
    EXPECT_EQ(fifo.getCount(), 3);
    std::vector<uint64_t> out(16);
    // Items 2, 3 and 4 are still unread, so 13 more (5 to 17) fill the 16 cells exactly.
    EXPECT_EQ(fifo.push(13, sequence(5, 13).data()), 13);
    ASSERT_EQ(fifo.pop(16, out.data()), 16);
    EXPECT_EQ(out, sequence(2, 16));
}

TEST(MidiScratchPad, HoldsExactly32768EventsAndPopsTheOldestFirst)
{
    auto pad = std::make_shared<Model::cMidiScratchPad>();
    for (uint64_t i = 0; i < 32768; ++i)
        ASSERT_EQ(pad->push(&i), 1);
    const uint64_t extra = 99999;
    // A full pad refuses the new event and keeps the old ones.
    EXPECT_EQ(pad->push(&extra), 0);
    EXPECT_EQ(pad->getCount(), 32768);

    uint64_t out = 0;
    ASSERT_TRUE(pad->pop(&out));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(pad->push(&extra), 1);
    // clear() returns the number of events dropped: 32767 left after the pop, plus the one pushed
    // since.
    EXPECT_EQ(pad->clear(), 32768);
    EXPECT_EQ(pad->getCount(), 0);

    // Preset to 7 to show that a failed pop leaves the destination alone.
    out = 7;
    EXPECT_FALSE(pad->pop(&out));
    EXPECT_EQ(out, 7u);
}

TEST(MidiScratchPad, AManyItemPushKeepsTheOrderAndDropsWhatDoesNotFit)
{
    auto pad = std::make_shared<Model::cMidiScratchPad>();
    const std::vector<uint64_t> first = sequence(0, 32700);
    EXPECT_EQ(pad->push(first.data(), 32700), 32700);
    // Records of 4-byte alignment, as MIDI events are, one past an aligned start.
    std::vector<uint32_t> words(2 * 100 + 1);
    // Each record is two 32-bit words with the number in the first and zero in the second, which
    // reads back as the same 64-bit number on a little-endian machine.
    for (uint32_t i = 0; i < 100; ++i)
        words[1 + 2 * i] = 32700 + i;
    // 32768 - 32700 leaves 68 cells, so the records 32700 to 32767 are stored and the other 32 are
    // dropped.
    EXPECT_EQ(pad->push(words.data() + 1, 100), 68);
    EXPECT_EQ(pad->getCount(), 32768);
    uint64_t out = 0;
    for (uint64_t expected = 0; pad->pop(&out); ++expected)
        ASSERT_EQ(out, expected);
    EXPECT_EQ(pad->push(words.data(), 0), 0);
}

TEST(MidiScratchPad, EventRecordsKeepTheirBytes)
{
    std::shared_ptr<Model::iMidiScratchPad> pad = std::make_shared<Model::cMidiScratchPad>();
    // The eight bytes all differ, so any swap within a record would be noticed.
    const unsigned char event[8] = {0x78, 0x56, 0x34, 0x12, 0x90, 60, 100, 0};
    for (int i = 0; i < 5; ++i)
        pad->push(event);
    unsigned char out[8] = {};
    ASSERT_TRUE(pad->pop(out));
    EXPECT_EQ(0, std::memcmp(out, event, 8));
    EXPECT_EQ(pad->clear(), 4);
    EXPECT_EQ(pad->getCount(), 0);
}

} // namespace
