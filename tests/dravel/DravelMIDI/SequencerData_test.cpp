// The sequencer's ordering rule, the edits of the editable pattern and the byte form of event arrays.

#include "dravel/DravelMIDI/SequencerData.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tSeqEvents = std::vector<cZVSequencerEvent>;

cZVSequencerEvent seqEvent(int position, int status, int data1, int data2)
{
    return cZVSequencerEvent{position, uint8_t(status), uint8_t(data1), uint8_t(data2), 0};
}

std::string seqText(const cZVSequencerEvent* events, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::to_string(events[i].position) + ":" + std::to_string(events[i].status) + "," +
               std::to_string(events[i].data1) + "," + std::to_string(events[i].data2) + " ";
    return out;
}

std::string seqText(const tSeqEvents& events)
{
    return seqText(events.data(), int(events.size()));
}

TEST(SequencerOrder, SortsByPositionKindVelocityAndNote)
{
    const struct
    {
        const char* what;
        tSeqEvents input;
        tSeqEvents sorted;
    } cases[] = {
        {"control change, note-off, note-on at one position",
         {seqEvent(0, 0x90, 38, 100), seqEvent(0, 0x80, 36, 0), seqEvent(0, 0xB0, 4, 1)},
         {seqEvent(0, 0xB0, 4, 1), seqEvent(0, 0x80, 36, 0), seqEvent(0, 0x90, 38, 100)}},
        {"control change before a lower kind",
         {seqEvent(5, 0x85, 1, 1), seqEvent(5, 0xB3, 1, 1)},
         {seqEvent(5, 0xB3, 1, 1), seqEvent(5, 0x85, 1, 1)}},
        {"velocity 60 before 90 whatever the notes",
         {seqEvent(0, 0x90, 30, 90), seqEvent(0, 0x91, 80, 60)},
         {seqEvent(0, 0x91, 80, 60), seqEvent(0, 0x90, 30, 90)}},
        {"equal velocity: note 36 before 38",
         {seqEvent(0, 0x99, 38, 100), seqEvent(0, 0x90, 36, 100)},
         {seqEvent(0, 0x90, 36, 100), seqEvent(0, 0x99, 38, 100)}},
        {"positions compare signed",
         {seqEvent(1, 0x90, 1, 1), seqEvent(-1, 0xE0, 1, 1)},
         {seqEvent(-1, 0xE0, 1, 1), seqEvent(1, 0x90, 1, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tSeqEvents events = c.input;
        std::sort(events.begin(), events.end(), sortseq);
        EXPECT_EQ(seqText(events), seqText(c.sorted));
    }
    // Other kinds of one position, and channels, are equivalent.
    EXPECT_FALSE(sortseq(seqEvent(0, 0xB0, 1, 1), seqEvent(0, 0xB1, 0, 0)));
    EXPECT_FALSE(sortseq(seqEvent(0, 0xB1, 0, 0), seqEvent(0, 0xB0, 1, 1)));
    EXPECT_FALSE(sortseq(seqEvent(0, 0x90, 1, 1), seqEvent(0, 0x9F, 1, 1)));
}

// Irreflexive, transitive, and incomparability transitive, over every pair and triple of a set dense in ties.
TEST(SequencerOrder, IsAStrictWeakOrdering)
{
    std::mt19937 random(200);
    const int kinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xE0};
    tSeqEvents events;
    for (int i = 0; i < 200; ++i)
        events.push_back(
            seqEvent(int(random() % 3), kinds[random() % 6] | int(random() % 2), int(random() % 3), int(random() % 3)));
    const size_t n = events.size();
    std::vector<char> less(n * n);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            less[a * n + b] = sortseq(events[a], events[b]);
    auto lt = [&](size_t a, size_t b) { return less[a * n + b] != 0; };
    auto eq = [&](size_t a, size_t b) { return !lt(a, b) && !lt(b, a); };
    for (size_t a = 0; a < n; ++a) {
        ASSERT_FALSE(lt(a, a));
        for (size_t b = 0; b < n; ++b)
            for (size_t c = 0; c < n; ++c) {
                if (lt(a, b) && lt(b, c)) {
                    ASSERT_TRUE(lt(a, c)) << a << " " << b << " " << c;
                }
                if (eq(a, b) && eq(b, c)) {
                    ASSERT_TRUE(eq(a, c)) << a << " " << b << " " << c;
                }
            }
    }
}

void fill(cZVGUISequencerData& data, const tSeqEvents& events)
{
    data.ResizeEvents(int(events.size()));
    std::copy(events.begin(), events.end(), data.events);
    data.count = int(events.size());
}

TEST(GUISequencerData, EditsKeepCountAndOrder)
{
    const int c4 = 60, d4 = 62;
    const struct
    {
        const char* what;
        tSeqEvents input;
        int edit; // index to delete; -100 for DeleteDoubles, -200 for InsertEvent(0, 0xB0, 7, 9)
        tSeqEvents expected;
    } cases[] = {
        {"deleting a note-on takes its note-off",
         {seqEvent(0, 0x90, c4, 100), seqEvent(0, 0x90, d4, 100), seqEvent(480, 0x80, c4, 0)},
         0,
         {seqEvent(0, 0x90, d4, 100)}},
        {"a note-off of another channel or note stays; a velocity-0 note-on counts as note-off",
         {seqEvent(0, 0x91, c4, 100), seqEvent(10, 0x80, c4, 0), seqEvent(20, 0x81, d4, 0), seqEvent(30, 0x91, c4, 0),
          seqEvent(40, 0x81, c4, 0)},
         0,
         {seqEvent(10, 0x80, c4, 0), seqEvent(20, 0x81, d4, 0), seqEvent(40, 0x81, c4, 0)}},
        {"a note-on with velocity 0 goes alone",
         {seqEvent(0, 0x90, c4, 0), seqEvent(480, 0x80, c4, 0)},
         0,
         {seqEvent(480, 0x80, c4, 0)}},
        {"index = count does nothing", {seqEvent(0, 0x90, c4, 100)}, 1, {seqEvent(0, 0x90, c4, 100)}},
        {"a negative index does nothing", {seqEvent(0, 0x90, c4, 100)}, -1, {seqEvent(0, 0x90, c4, 100)}},
        {"doubles keep the larger velocity and drop the double's note-off",
         {seqEvent(0, 0x90, c4, 80), seqEvent(0, 0x90, c4, 100), seqEvent(480, 0x80, c4, 0),
          seqEvent(960, 0x80, c4, 0)},
         -100,
         {seqEvent(0, 0x90, c4, 100), seqEvent(960, 0x80, c4, 0)}},
        {"control change doubles merge; other channels, notes and positions are no doubles",
         {seqEvent(0, 0xB0, 7, 10), seqEvent(0, 0xB1, 7, 90), seqEvent(0, 0xB0, 7, 50), seqEvent(0, 0xB0, 8, 1),
          seqEvent(1, 0xB0, 7, 99)},
         -100,
         {seqEvent(0, 0xB0, 7, 50), seqEvent(0, 0xB1, 7, 90), seqEvent(0, 0xB0, 8, 1), seqEvent(1, 0xB0, 7, 99)}},
        {"inserting at an existing position lands after it",
         {seqEvent(0, 0x90, c4, 1), seqEvent(0, 0x80, c4, 0), seqEvent(5, 0x90, c4, 1)},
         -200,
         {seqEvent(0, 0x90, c4, 1), seqEvent(0, 0x80, c4, 0), seqEvent(0, 0xB0, 7, 9), seqEvent(5, 0x90, c4, 1)}},
        {"inserting into an empty pattern", {}, -200, {seqEvent(0, 0xB0, 7, 9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cZVGUISequencerData data;
        fill(data, c.input);
        if (c.edit == -100)
            data.DeleteDoubles();
        else if (c.edit == -200)
            data.InsertEvent(0, 0xB0, 7, 9);
        else
            data.DeleteEvent(c.edit);
        EXPECT_EQ(seqText(data.events, data.count), seqText(c.expected));
    }
}

TEST(SequencerEventBytes, RecordsAreLittleEndianAndTrailingBytesIgnored)
{
    const tSeqEvents events = {seqEvent(0x01020304, 0x90, 0x3C, 0x64), seqEvent(-2, 0xB0, 7, 0x7F)};
    const std::string bytes = encodeSequencerEvents(events.data(), int(events.size()));
    EXPECT_EQ(bytes, std::string("\x04\x03\x02\x01\x90\x3C\x64\x00"
                                 "\xFE\xFF\xFF\xFF\xB0\x07\x7F\x00",
                                 16));
    for (size_t extra : {0, 1, 7}) {
        const std::string withTail = bytes + std::string(extra, '\xAB');
        EXPECT_EQ(seqText(decodeSequencerEvents(withTail.data(), withTail.size())), seqText(events));
    }
    // The reserved byte is never read and always written 0.
    cZVSequencerEvent dirty = events[0];
    dirty.reserved = 0x55;
    EXPECT_EQ(encodeSequencerEvents(&dirty, 1)[7], '\0');
    EXPECT_EQ(decodeSequencerEvents("\1\0\0\0\x90\1\2\x55", 8).at(0).reserved, 0);
    EXPECT_TRUE(decodeSequencerEvents("1234567", 7).empty());
    EXPECT_TRUE(encodeSequencerEvents(nullptr, 0).empty());
}

} // namespace
